#pragma once

// What the step actions share: reading the body and writing a field.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "step_engine/step_actions.hpp"
#include "workflow/steps/step_rules.hpp"

namespace ondrel::step_action {

// The body's text under `key` exactly as sent; `fallback` when it is missing
// or not a text (a body that is no object has no keys).
inline std::string body_text(const StepActionInput& input, std::string_view key,
                             std::string_view fallback = "") {
  return text_or(find_key(input.body, key), fallback);
}
inline std::string trimmed_body_text(const StepActionInput& input, std::string_view key) {
  return trim(body_text(input, key));
}

// Stores `text` under `label`, making `fields` first when the record lacks
// it; a `fields` of another kind is left alone and nothing is written.
inline void set_step_field_making_fields(Json& record, std::string_view label,
                                         std::string_view text) {
  if (record.is_object() && !record.contains("fields")) record["fields"] = Json::object();
  set_step_field_if_fields_exist(record, label, text);
}

}  // namespace ondrel::step_action
