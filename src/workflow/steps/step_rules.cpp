#include "workflow/steps/step_rules.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "store/workshop_document.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {

bool step_gate_open(const Json& document, std::uint64_t step) {
  if (step == step_index::kProblem || step == kReportStage) return true;
  const Json* steps = find_key(document, "steps");
  if (steps == nullptr || !steps->is_array()) return false;
  const std::uint64_t limit = std::min<std::uint64_t>(step, kStepCount);
  for (std::uint64_t j = 0; j < limit; ++j) {
    const Json* record = find_step(document, j);
    if (record == nullptr || !is_true(find_key(*record, "confirmed"))) return false;
  }
  return true;
}

std::string step_gate_confirm_first_text(std::uint64_t step) {
  return fill_template(kStepGateConfirmFirst, {std::to_string(step)});
}

const Json* find_step(const Json& document, std::uint64_t step) {
  const Json* record = find_path(document, {"steps", static_cast<std::size_t>(step)});
  return record != nullptr && record->is_object() ? record : nullptr;
}

Json* find_step(Json& document, std::uint64_t step) {
  // The const reader already checks every step of the way; the record it finds
  // belongs to `document`, which the caller may change.
  return const_cast<Json*>(find_step(std::as_const(document), step));
}

const Json* find_working_step(const Json& document, std::uint64_t step) {
  return step < kStepCount ? find_step(document, step) : nullptr;
}

Json* find_working_step(Json& document, std::uint64_t step) {
  return step < kStepCount ? find_step(document, step) : nullptr;
}

const Json* step_field(const Json& step_record, std::string_view label) {
  return find_path(step_record, {"fields", label});
}

std::string step_field_text(const Json& step_record, std::string_view label) {
  return text_or(step_field(step_record, label));
}

void set_step_field_if_fields_exist(Json& step_record, std::string_view label,
                                    std::string_view text) {
  if (!step_record.is_object()) return;
  const auto fields = step_record.find("fields");
  if (fields == step_record.end() || !fields->is_object()) return;
  (*fields)[std::string(label)] = std::string(text);
}

Json* ideas_state(Json& step_record) {
  Json& ideas = step_record["ideas"];
  if (ideas.is_null()) ideas = new_ideas_state();
  return ideas.is_object() ? &ideas : nullptr;
}

std::string workshop_field_text(const Json& document, std::uint64_t step, std::string_view label,
                                std::string_view fallback) {
  const Json* record = find_step(document, step);
  return record != nullptr ? text_or(step_field(*record, label), fallback) : std::string(fallback);
}

bool is_nonblank_text(const Json* value) {
  const std::string* text = as_text(value);
  return text != nullptr && !is_blank(*text);
}

bool is_nonempty_text(const Json* value) {
  const std::string* text = as_text(value);
  return text != nullptr && !text->empty();
}

bool step_fields_all_filled(std::span<const std::string_view> labels, const Json& document,
                            std::uint64_t step) {
  const Json* record = find_step(document, step);
  return std::all_of(labels.begin(), labels.end(), [record](std::string_view label) {
    return record != nullptr && is_nonblank_text(step_field(*record, label));
  });
}

bool recompute_can_confirm(const Json& document, std::uint64_t step) {
  if (step >= kStepCount) return false;
  if (step == step_index::kInterview) {
    // Step 1 is confirmable on the interview's outcome, not on its plan: the
    // quote and its context, once the group is ready.
    const Json* record = find_step(document, step);
    return record != nullptr && is_true(find_key(*record, "ready")) &&
           is_nonblank_text(step_field(*record, field::kQuote)) &&
           is_nonblank_text(step_field(*record, field::kQuoteContext));
  }
  return step_fields_all_filled(required_step_fields(step), document, step);
}

bool card_slot_saved(const Json& document, std::size_t slot) {
  const Json* element = find_path(document, {"artifacts", "saved", slot});
  return element != nullptr && !element->is_null();
}

}  // namespace ondrel
