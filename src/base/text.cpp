/*
 * Checks, decodes, cuts and builds text held as UTF-8 bytes, without locale or shared state.
 * Validation and repair both walk the bytes through one strict sequence check, while trimming and
 * decoding use a lighter decoder that expects input already known to be valid. Text from outside
 * therefore has to be checked or repaired before it is decoded. The ASCII helpers work byte by
 * byte, and functions that return a view point into the caller's text, which must outlive the
 * result.
 */
#include "base/text.hpp"

#include <algorithm>
#include <limits>

namespace ondrel {
namespace {

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`.
char32_t decode_at(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is read as its lead byte alone, which keeps the loop
  // below inside the view.
  if (pos + static_cast<std::size_t>(length) > text.size()) length = 1;
  char32_t cp = length == 1   ? lead
                : length == 2 ? lead & 0x1F
                : length == 3 ? lead & 0x0F
                              : lead & 0x07;
  // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
  for (int i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += static_cast<std::size_t>(length);
  return cp;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The value's range picks the shortest form, and the payload is split into groups of six bits from
// the low end: U+00E9 becomes C3 A9.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// `pos` must lie inside the text, since the lead byte is read without a check. `good` grows with
// each accepted byte, so after a failure it tells the caller how far to skip.
std::size_t utf8_sequence_at(std::string_view text, std::size_t pos, std::size_t& good) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  good = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  // Only the second byte has a narrower range after some leads. E0 and F0 raise the lower end to
  // shut out overlong forms, ED lowers the upper end to shut out surrogates, and F4 lowers it to
  // stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, the overlong leads C0 and C1, and F5 to FF cannot start a
    // sequence.
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[pos + k]);
    if (k == 1 ? (byte < low || byte > high) : !is_continuation(text[pos + k])) return 0;
    good = k + 1;
  }
  return length;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out += decode_at(text, pos);
  return out;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size() * 3);
  for (const char32_t cp : code_points) append_code_point(out, cp);
  return out;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t good = 1;
    const std::size_t length = utf8_sequence_at(bytes, pos, good);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      out += "\uFFFD";
      // `good` is at least 1, so the loop always advances. E2 82 41 gives one U+FFFD for the first
      // two bytes, and the 41 is then read afresh as "A".
      pos += good;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t good = 0;
    const std::size_t length = utf8_sequence_at(text, pos, good);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string_view trim_view(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back from the last byte to the start of its code point, because white space may take
    // several bytes: in "a" followed by U+3000, `start` goes from 3 to 1 and `end` becomes 1.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    std::size_t pos = start;
    if (!is_white_space(decode_at(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  // Each code point has exactly one byte that is not a continuation, so counting those needs no
  // decoding.
  for (const char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

std::string_view take_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) {
    // Takes the lead byte, then its continuation bytes, so the cut falls between sequences.
    ++pos;
    while (pos < text.size() && is_continuation(text[pos])) ++pos;
  }
  return text.substr(0, pos);
}

std::string fill_template(std::string_view pattern,
                          std::initializer_list<std::string_view> values) {
  return fill_template(pattern, std::span<const std::string_view>(values.begin(), values.size()));
}

std::string fill_template(std::string_view pattern, std::span<const std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = values.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t hole = pattern.find("{}", pos);
    // Surplus values are dropped, and surplus holes are copied with the tail after the loop:
    // "a{}b{}" with the single value "x" gives "axb{}".
    if (hole == std::string_view::npos || next == values.end()) break;
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    pos = hole + 2;
  }
  out.append(pattern.substr(pos));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Empty parts keep their separators: "a", "" and "b" joined with "," give "a,,b".
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// Other bytes are dropped, not replaced, so different inputs can give the same result ("a/b" and
// "ab") and the result can be empty.
std::string filter_id(std::string_view id) {
  std::string out;
  for (const char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += c;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // Only the last dot counts: "a.tar.gz" gives "gz", and a name ending in a dot gives "".
  return name.substr(dot + 1);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. With `value` at
    // 1844674407370955161, a digit 5 reaches exactly the maximum and a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  const auto value = parse_unsigned_decimal(text);
  // The range check must come before the cast, which would turn 65536 into 0. Port 0 is accepted.
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string percent_encode(std::string_view bytes, std::string_view also_literal) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const bool literal = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || also_literal.find(c) != std::string_view::npos;
    if (literal) {
      out += c;
    } else {
      // A plain char may be negative, and shifting it would give an index outside the table. The
      // byte C3 becomes "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace ondrel
