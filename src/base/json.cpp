#include "base/json.hpp"

#include <limits>

namespace ondrel {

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
  // Once a step fails, `current` stays nullptr through the remaining steps; an empty path yields
  // `value` itself.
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
  // Signed storage can still hold zero or more, as when code assigns an int.
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_signed_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Must come before the signed test, since `is_number_integer` is also true for unsigned numbers.
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    // Without this check 9223372036854775808 would turn negative in the cast.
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
  // A missing key is inserted as null here, then replaced below like any other non-object, whose
  // old value is lost.
  Json& member = object[std::string(key)];
  if (!member.is_object()) member = Json::object();
  return member;
}

Json& ensure_array_member(Json& object, std::string_view key) {
  Json& member = object[std::string(key)];
  if (!member.is_array()) member = Json::array();
  return member;
}

}  // namespace ondrel
