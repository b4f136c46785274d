#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ondrel {

// A version-4 UUID drawn from the system's secure random source.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random_v4();
  // 8-4-4-4-12 lowercase hexadecimal digits.
  std::string hyphenated() const;
  // 32 lowercase hexadecimal digits.
  std::string simple() const;
};

}  // namespace ondrel
