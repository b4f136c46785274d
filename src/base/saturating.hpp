#pragma once

// Counters kept in documents (votes, versions) are signed 64-bit integers that
// stop at the ends of their range instead of wrapping around.

#include <cstdint>
#include <limits>

namespace ondrel {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace ondrel
