// Steps 2 and 3: the persona and the HMW statement, then the ideas with
// their SCAMPER variations, the votes and the winner.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/saturating.hpp"
#include "step_engine/step_actions.hpp"
#include "step_engine/step_actions_support.hpp"
#include "store/workshop_document.hpp"
#include "workflow/persona_card.hpp"
#include "workflow/problem_candidates.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

using step_action::body_text;
using step_action::trimmed_body_text;

constexpr std::string_view kPersonaNote = "确认画像侧重点 · {}";
constexpr std::string_view kPersonaReply =
    "已生成 A1 横版用户画像卡（3-1）。请继续核对字段并发送「HMW 原稿：……」。";
constexpr std::string_view kHmwNote = "选定本轮 HMW：{}";
constexpr std::string_view kHmwReply =
    "已定稿本轮 HMW：「{}」。右侧已同步 HMW 卡（3-2），核对无误后点击「确认本步成果」解锁第 04 "
    "步创意发散！";
constexpr std::string_view kWinnerNote = "选定胜出点子：{}";
constexpr std::string_view kWinnerReply =
    "已选定「{}」作为本轮收敛方案！接下来请直接描述用户的「使用过程」（3-4 步核心操作即可）。";

// The idea phases these actions set.
constexpr std::string_view kScamperPhase = "scamper";
constexpr std::string_view kUsagePhase = "usage";

// A vote without a usable `delta` counts one.
constexpr std::int64_t kDefaultVote = 1;

std::string hmw_choice(const Json& document) {
  return text_at(document, {"steps", step_index::kDefine, "hmwChoice"});
}

}  // namespace

Refusal choose_persona_focus(Json& document, const StepActionInput& input) {
  const std::string focus = trimmed_body_text(input, "focus");
  // The generator reads the document as loaded.
  auto card = generate_persona_card(focus, document, input.engine);
  Json& record = *input.record;
  record["personaChosen"] = focus;
  record["personaDetails"] = std::move(card.content);
  append_step_note(record, fill_template(kPersonaNote, {focus}), kPersonaReply, card.ai_powered);
  return std::nullopt;
}

Refusal choose_hmw(Json&, const StepActionInput& input) {
  const std::string text = trimmed_body_text(input, "text");
  Json& record = *input.record;
  record["hmwChoice"] = text;
  // A chosen persona is any text, the empty one included.
  if (as_text(find_key(record, "personaChosen")) != nullptr && !text.empty()) {
    record["ready"] = true;
    record["canConfirm"] = true;
  }
  append_step_note(record, fill_template(kHmwNote, {text}), fill_template(kHmwReply, {text}),
                   false);
  return std::nullopt;
}

// Any text is accepted; the message route moves the phase on from there.
Refusal ideas_phase(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  if (Json* ideas = ideas_state(record))
    (*ideas)["phase"] = body_text(input, "phase", kStartIdeaPhase);
  return std::nullopt;
}

Refusal ideas_seed(Json& document, const StepActionInput& input) {
  const std::string seed = trimmed_body_text(input, "seed");
  Json& record = *input.record;
  const std::string method = text_at(record, {"ideas", "method"}, kFirstScamperMethod);
  std::string question =
      scamper_follow_up_question(seed, method, hmw_choice(document), input.engine).content;
  if (Json* ideas = ideas_state(record)) {
    (*ideas)["seed"] = seed;
    (*ideas)["phase"] = kScamperPhase;
    (*ideas)["scamperQuestion"] = std::move(question);
  }
  return std::nullopt;
}

Refusal ideas_scamper_method(Json& document, const StepActionInput& input) {
  const std::string method = body_text(input, "method", kFirstScamperMethod);
  Json& record = *input.record;
  const std::string seed = text_at(record, {"ideas", "seed"});
  std::string question =
      scamper_follow_up_question(seed, method, hmw_choice(document), input.engine).content;
  if (Json* ideas = ideas_state(record)) {
    (*ideas)["method"] = method;
    (*ideas)["scamperQuestion"] = std::move(question);
  }
  return std::nullopt;
}

// Counts never go below zero, and two huge votes stop at the top of the
// signed 64-bit range instead of wrapping around.
Refusal ideas_vote(Json&, const StepActionInput& input) {
  const std::string key = body_text(input, "text");
  const std::int64_t delta =
      as_signed_integer(find_key(input.body, "delta")).value_or(kDefaultVote);
  Json& record = *input.record;
  const Json* found = find_path(record, {"ideas", "votes"});
  if (found == nullptr || !found->is_object()) return std::nullopt;
  // The reader checked every step of the way; the object is the document's.
  Json& votes = *const_cast<Json*>(found);

  const std::int64_t old = as_signed_integer(find_key(votes, key)).value_or(0);
  const std::int64_t sum = saturating_add(old, delta);
  votes[key] = sum > 0 ? sum : std::int64_t{0};
  return std::nullopt;
}

Refusal ideas_select_winner(Json&, const StepActionInput& input) {
  const std::string text = trimmed_body_text(input, "text");
  Json& record = *input.record;
  step_action::set_step_field_making_fields(record, field::kIdeaLine, text);
  if (Json* ideas = ideas_state(record)) (*ideas)["phase"] = kUsagePhase;
  append_step_note(record, fill_template(kWinnerNote, {text}), fill_template(kWinnerReply, {text}),
                   false);
  return std::nullopt;
}

}  // namespace ondrel
