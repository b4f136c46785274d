/*
 * Draws random version-4 UUIDs from the kernel and writes them as lowercase hexadecimal; both text
 * forms come from the same 32 digits and differ only in the hyphens.
 */
#include "base/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace ondrel {
namespace {

std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

Uuid Uuid::random_v4() {
  Uuid uuid;
  std::size_t filled = 0;
  while (filled < uuid.bytes.size()) {
    // One call may deliver fewer bytes than asked for, so each pass requests only the rest.
    const ssize_t got = getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  // Fixes the version and variant bits, leaving 122 random ones: 0xAB in byte 6 becomes 0x4B, 0xFF
  // in byte 8 becomes 0xBF.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::string Uuid::simple() const { return hex(bytes.data(), bytes.size()); }

std::string Uuid::hyphenated() const {
  const std::string digits = simple();
  return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' +
         digits.substr(16, 4) + '-' + digits.substr(20);
}

}  // namespace ondrel
