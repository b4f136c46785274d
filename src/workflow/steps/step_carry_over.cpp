#include "workflow/steps/step_carry_over.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// The `fields` object of a step, or nullptr when the step or its fields are
// not objects.
Json* fields_object(Json& document, std::uint64_t step) {
  Json* record = find_step(document, step);
  if (record == nullptr) return nullptr;
  const auto fields = record->find("fields");
  return fields != record->end() && fields->is_object() ? &*fields : nullptr;
}

bool step_confirmed(const Json& document, std::uint64_t step) {
  const Json* record = find_step(document, step);
  return record != nullptr && is_true(find_key(*record, "confirmed"));
}

// A target key that exists keeps its value, whatever it holds.
void store_if_absent(Json& fields, std::string_view label, std::string value) {
  if (find_key(fields, label) == nullptr) fields[std::string(label)] = std::move(value);
}

void carry_problem_into_persona(Json& document) {
  if (!step_confirmed(document, step_index::kProblem)) return;
  const Json& problem_step = *find_step(document, step_index::kProblem);
  // Any text counts, the empty one too, and it travels untrimmed.
  std::vector<std::pair<std::string_view, std::string>> values;
  for (const std::string_view label : {field::kTargetUser, field::kScene}) {
    if (const std::string* text = as_text(step_field(problem_step, label))) {
      values.emplace_back(label, *text);
    }
  }
  Json* fields = fields_object(document, step_index::kDefine);
  if (fields == nullptr) return;
  for (auto& [label, value] : values) store_if_absent(*fields, label, std::move(value));
}

void carry_idea_into_test(Json& document) {
  if (!step_confirmed(document, step_index::kIdeas)) return;
  const Json* goal = step_field(*find_step(document, step_index::kIdeas), field::kWhatToValidate);
  if (!is_nonblank_text(goal)) return;
  std::string trimmed = trim(*as_text(goal));
  if (Json* fields = fields_object(document, step_index::kTest)) {
    store_if_absent(*fields, field::kTestGoal, std::move(trimmed));
  }
}

// Whether a later step was worked on: any field key (whatever its value), any
// note, or a saved card slot of its own. The invalidation changes no slot, so
// the slots read here are those of the call's start.
bool holds_work(const Json& document, const Json& record, std::size_t step) {
  const Json* fields = find_key(record, "fields");
  if (fields != nullptr && fields->is_object() && !fields->empty()) return true;
  const Json* notes = find_key(record, "notes");
  if (notes != nullptr && notes->is_array() && !notes->empty()) return true;
  const std::vector<std::size_t> slots = card_slots_of_step(step);
  return std::any_of(slots.begin(), slots.end(),
                     [&document](std::size_t slot) { return card_slot_saved(document, slot); });
}

}  // namespace

void prefill_step_fields(Json& document, std::uint64_t step) {
  if (step == step_index::kDefine) carry_problem_into_persona(document);
  if (step == step_index::kTest) carry_idea_into_test(document);
}

void invalidate_later_steps(Json& document, std::uint64_t step) {
  for (std::uint64_t later = step + 1; step < kStepCount && later < kStepCount; ++later) {
    Json* record = find_step(document, later);
    if (record == nullptr) continue;
    const bool worked_on = holds_work(document, *record, later);
    (*record)["confirmed"] = false;
    if (worked_on) (*record)["needsReview"] = true;
  }
  if (!document.is_object()) return;
  if (const auto report = document.find("report");
      report != document.end() && report->is_object()) {
    (*report)["confirmed"] = false;
  }
}

}  // namespace ondrel
