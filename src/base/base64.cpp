#include "base/base64.hpp"

#include <cstdint>

namespace ondrel {

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written through a pointer into a buffer sized once: a WAV of several
  // megabytes goes through here on every read-aloud.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char* to = out.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, to += 4) {
    const std::uint32_t group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    to[0] = kAlphabet[group >> 18];
    to[1] = kAlphabet[(group >> 12) & 0x3F];
    to[2] = kAlphabet[(group >> 6) & 0x3F];
    to[3] = kAlphabet[group & 0x3F];
  }
  const std::size_t left = bytes.size() - whole;
  if (left > 0) {
    std::uint32_t group = in[whole] << 16;
    if (left == 2) group |= in[whole + 1] << 8;
    to[0] = kAlphabet[group >> 18];
    to[1] = kAlphabet[(group >> 12) & 0x3F];
    if (left == 2) to[2] = kAlphabet[(group >> 6) & 0x3F];
  }
  return out;
}

}  // namespace ondrel
