#include "base/json.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace ondrel {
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
          if (text.substr(i, end - i) == "-0")
            result.negative_zero_ordinals.push_back(number_ordinal);
          ++number_ordinal;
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
  if (scan.max_depth > kMaxJsonDepth) {
    return Fail{"syntax error: arrays and objects nested deeper than " +
                std::to_string(kMaxJsonDepth) + " levels"};
  }
  try {
    if (scan.negative_zero_ordinals.empty()) {
      return Json::parse(text.begin(), text.end(), nullptr, true, false);
    }
    std::size_t ordinal = 0;
    auto next_zero = scan.negative_zero_ordinals.begin();
    Json::parser_callback_t mark_negative_zero = [&](int, Json::parse_event_t event, Json& parsed) {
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
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* find_key(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto& object = value.get_ref<const Json::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

namespace {

const Json* step_into(const Json* value, const JsonPathStep& step) {
  if (value == nullptr) return nullptr;
  if (const auto* key = std::get_if<std::string_view>(&step)) return find_key(*value, *key);
  const std::size_t index = std::get<std::size_t>(step);
  if (!value->is_array() || index >= value->size()) return nullptr;
  return &(*value)[index];
}

}  // namespace

const Json* find_path(const Json& value, std::initializer_list<JsonPathStep> path) {
  const Json* current = &value;
  for (const JsonPathStep& step : path) current = step_into(current, step);
  return current;
}

const std::string* as_text(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string text_or(const Json* value, std::string_view fallback) {
  const std::string* text = as_text(value);
  return text ? *text : std::string(fallback);
}

std::optional<std::uint64_t> as_non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_signed_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool is_true(const Json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

Json& ensure_object_member(Json& object, std::string_view key) {
  Json& member = object[std::string(key)];
  if (!member.is_object()) member = Json::object();
  return member;
}

}  // namespace ondrel
