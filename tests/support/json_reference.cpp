/*
 * Parses, writes and compares JSON on top of nlohmann, with stricter input rules and exact
 * treatment of negative zero. `parse_json` first refuses what the library would let through, then
 * uses the findings of `prescan` to correct the parsed numbers. `same_json` is strict enough to
 * show that correction, since it tells -0.0 from 0.
 */
#include "support/json_reference.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ondrel::reference {
namespace {

struct Prescan {
  int max_depth = 0;
  // Ordinals, among all number tokens in document order, of the literals "-0".
  std::vector<std::size_t> negative_zero_ordinals;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One linear pass outside the parser: nesting depth, and the "-0" literals that
// nlohmann reads as the integer 0 but that we hold as floats.
Prescan prescan(std::string_view text) {
  Prescan result;
  int depth = 0;
  std::size_t number_ordinal = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string and brackets or digits
        // after it are not counted as structure.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        result.max_depth = std::max(result.max_depth, ++depth);
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          std::size_t end = i;
          while (end < text.size() && is_number_char(text[end])) ++end;
          // The whole token must match: "-0.0" and "-0e1" are read as floats by the library
          // already and need no correction.
          if (text.substr(i, end - i) == "-0")
            result.negative_zero_ordinals.push_back(number_ordinal);
          ++number_ordinal;
          // The loop's own increment then lands on the first character after the number.
          i = end - 1;
        }
    }
  }
  return result;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Fail{"syntax error at byte 1: a byte-order mark is not allowed"};
  }
  // nlohmann's lexer takes a NUL byte for the end of the input and would accept
  // whatever follows it. Inside a string a raw NUL is refused anyway.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail{"syntax error at byte " + std::to_string(nul + 1) + ": a NUL byte is not allowed"};
  }
  const Prescan scan = prescan(text);
  // Checked before parsing, so text that is both too deep and malformed gets the depth message.
  if (scan.max_depth > kMaxJsonDepth) {
    return Fail{"syntax error: arrays and objects nested deeper than " +
                std::to_string(kMaxJsonDepth) + " levels"};
  }
  try {
    // The callback runs for every parsed value, so it is used only when there is a "-0" to
    // replace.
    if (scan.negative_zero_ordinals.empty()) {
      return Json::parse(text.begin(), text.end(), nullptr, true, false);
    }
    std::size_t ordinal = 0;
    auto next_zero = scan.negative_zero_ordinals.begin();
    Json::parser_callback_t mark_negative_zero = [&](int, Json::parse_event_t event, Json& parsed) {
      // Value events come in document order, so counting the numeric ones reproduces the ordinals
      // of `prescan`. Object keys arrive as a different event and strings are no numbers, so
      // neither shifts the count.
      if (event == Json::parse_event_t::value && parsed.is_number()) {
        if (next_zero != scan.negative_zero_ordinals.end() && *next_zero == ordinal) {
          parsed = -0.0;
          ++next_zero;
        }
        ++ordinal;
      }
      return true;
    };
    return Json::parse(text.begin(), text.end(), mark_negative_zero, true, false);
  } catch (const Json::exception& error) {
    return Fail{error.what()};
  }
}

std::string to_compact_json(const Json& value) {
  // Invalid UTF-8 is written as the replacement character instead of throwing; valid non-ASCII
  // text stays unescaped.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool same_json(const Json& a, const Json& b) {
  // The library's == treats 1 and 1.0 as equal; here their types already differ.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      // Comparing the bits separates 0.0 from -0.0 and lets a NaN equal an identical NaN, both
      // unlike ==.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Json::value_t::array:
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_json);
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace ondrel::reference
