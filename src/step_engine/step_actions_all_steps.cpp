// The actions that work on any step: confirming it, storing its cards and
// editing one of its fields.

#include <cstdint>
#include <string>
#include <string_view>

#include "step_engine/step_actions.hpp"
#include "step_engine/step_actions_support.hpp"
#include "store/workshop_document.hpp"
#include "workflow/steps/step_carry_over.hpp"
#include "workflow/steps/step_rules.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kFieldLabelMissing = "缺少字段名称";

// Both card lists take the same text.
constexpr std::string_view kCardLists[] = {"drafts", "saved"};

// The body's `artifacts` in order: an element counts only with a plain
// integer `index` of at most 9 and a text `html`; a slot that a hand-edited
// document lacks is skipped.
void store_card_updates(Json& document, const Json& body) {
  const Json* updates = find_key(body, "artifacts");
  if (updates == nullptr || !updates->is_array()) return;
  for (const Json& update : *updates) {
    const std::optional<std::uint64_t> slot = as_non_negative_integer(find_key(update, "index"));
    const std::string* html = as_text(find_key(update, "html"));
    if (!slot || *slot >= kCardSlotCount || html == nullptr) continue;
    for (const std::string_view list : kCardLists) {
      const Json* element =
          find_path(document, {"artifacts", list, static_cast<std::size_t>(*slot)});
      // The reader checked every step of the way; the element is the document's.
      if (element != nullptr) *const_cast<Json*>(element) = *html;
    }
  }
}

void carry_into_later_steps(Json& document, std::uint64_t step) {
  // Past the working steps nothing comes later (and step + 1 could wrap).
  if (step >= kStepCount) return;
  for (std::uint64_t later = step + 1; later < kStepCount; ++later) {
    prefill_step_fields(document, later);
  }
}

}  // namespace

// The front end decides when a step is done: nothing is checked first.
Refusal confirm_step(Json& document, const StepActionInput& input) {
  Json& record = *input.record;
  record["ready"] = true;
  record["confirmed"] = true;
  record["needsReview"] = false;
  store_card_updates(document, input.body);
  carry_into_later_steps(document, input.step);
  return std::nullopt;
}

Refusal sync_artifacts(Json& document, const StepActionInput& input) {
  store_card_updates(document, input.body);
  carry_into_later_steps(document, input.step);
  return std::nullopt;
}

Refusal update_field(Json& document, const StepActionInput& input) {
  const std::string label = step_action::trimmed_body_text(input, "key");
  if (label.empty()) return api_error(400, kFieldLabelMissing);
  const std::string value = step_action::trimmed_body_text(input, "value");
  Json& record = *input.record;

  if (value.empty()) {
    const auto fields = record.find("fields");
    if (fields != record.end() && fields->is_object()) fields->erase(label);
  } else {
    set_step_field_if_fields_exist(record, label, value);
  }
  record["canConfirm"] = recompute_can_confirm(document, input.step);
  // A changed field withdraws the step's confirmation and what was built on it.
  if (is_true(find_key(record, "confirmed"))) {
    record["confirmed"] = false;
    invalidate_later_steps(document, input.step);
  }
  return std::nullopt;
}

}  // namespace ondrel
