#pragma once

// Counters kept in documents (votes, versions) are signed 64-bit integers that
// stop at the ends of their range instead of wrapping around; rates are
// unsigned ones that stop at the top.

#include <cstdint>
#include <limits>

namespace ondrel {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// A non-negative rate truncated toward zero; one too large for 64 bits is
// the largest value.
inline std::uint64_t truncate_to_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace ondrel
