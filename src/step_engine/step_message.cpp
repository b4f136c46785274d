#include "step_engine/step_message.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_carry_over.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kEmptyMessage = "请输入内容后再发送。";

StepMessageResult run_stage(Json& document, std::uint64_t step, std::string_view message,
                            const EngineSettings& engine, bool was_confirmed) {
  // The order decides: a ready interview step collects discovery fields even when it still holds a
  // guide.
  if (step == step_index::kInterview) {
    const Json& record = *find_step(document, step);
    if (is_true(find_key(record, "ready"))) {
      return collect_discovery_fields(document, message, engine);
    }
    // A new step record holds null here, which counts as no guide, so the message falls through to
    // the field collection.
    const Json* guide = find_key(record, "guideDraft");
    if (guide != nullptr && !guide->is_null()) {
      return revise_interview_guide(document, message, engine);
    }
  }
  return collect_step_fields(document, step, message, engine, was_confirmed);
}

}  // namespace

Json StepMessageResult::members() const {
  Json members = Json::object();
  members["aiPowered"] = ai_powered;
  // Tests whether a value is set, not the value: a set false is still sent.
  if (generate_discovery_card) members["generateDiscoveryCard"] = *generate_discovery_card;
  members["reply"] = reply;
  return members;
}

StepMessageResult answered(Json& record, std::string_view message, std::string reply,
                           bool ai_powered) {
  // The note has to be taken first, as the next statement moves `reply` away.
  append_step_note(record, message, reply, ai_powered);
  return StepMessageResult{
      .reply = std::move(reply), .ai_powered = ai_powered, .generate_discovery_card = {}};
}

bool is_go_on_message(std::string_view message) {
  // Compares the whole text: "确认" matches, "确认了" does not.
  return std::find(std::begin(kGoOnMessages), std::end(kGoOnMessages), message) !=
         std::end(kGoOnMessages);
}

Status check_step_message(const Json& document, std::uint64_t step, std::string_view message) {
  // A closed gate wins over a blank message.
  if (!step_gate_open(document, step)) return Fail{step_gate_confirm_first_text(step)};
  if (message.empty()) return Fail{std::string(kEmptyMessage)};
  // A record past the working steps (a hand-edited file may hold one) has no
  // stage to handle it: index 6 is the report.
  if (find_working_step(document, step) == nullptr) return Fail{std::string(kStepNotFound)};
  return {};
}

Result<StepMessageResult> handle_step_message(Json& document, std::uint64_t step,
                                              std::string_view untrimmed,
                                              const EngineSettings& engine) {
  const std::string_view message = trim_view(untrimmed);
  const Status accepted = check_step_message(document, step, message);
  if (!accepted) return Fail{accepted.error()};
  // The idea step's messages run through the idea phases instead of the
  // carry-over, prefix commands and field collection.
  if (step == step_index::kIdeas) return advance_idea_phase(document, message, engine);

  prefill_step_fields(document, step);
  const bool was_confirmed = is_true(find_key(*find_step(document, step), "confirmed"));
  // A confirmed step treats a command as an ordinary message.
  if (!was_confirmed) {
    if (std::optional<StepMessageResult> answered =
            run_prefix_commands(document, step, message, engine)) {
      return std::move(*answered);
    }
  }
  return run_stage(document, step, message, engine, was_confirmed);
}

}  // namespace ondrel
