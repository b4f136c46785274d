// Steps 0 and 1: choosing the round's problem statement, and the interview
// with its guide, transcript, quote and situation.

#include <cstdint>
#include <string>
#include <string_view>

#include "step_engine/first_draft.hpp"
#include "step_engine/interview_quotes.hpp"
#include "step_engine/step_actions.hpp"
#include "step_engine/step_actions_support.hpp"
#include "workflow/steps/step_carry_over.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

using step_action::set_step_field_making_fields;
using step_action::trimmed_body_text;

// Each refusal text here goes out with status 400 before the action has written anything, so a
// refused request leaves the document as it was.
constexpr std::string_view kCandidateMissing = "候选命题不存在";
constexpr std::string_view kGuideDraftMissing = "尚未生成访谈提纲草稿";
constexpr std::string_view kTranscriptEmpty = "访谈录音记录不能为空";
constexpr std::string_view kQuoteEmpty = "请选择一句有效的受访者引言";

// The `{}` places in these notes and replies are filled by fill_template when the action appends
// them to the step.
constexpr std::string_view kTopicChosenNote = "选用命题 {}";
constexpr std::string_view kTopicChosenReply =
    "已确认本轮命题，右侧已生成问题方向卡（1-1），并解锁第 02 步「共情用户」。";
constexpr std::string_view kCandidatesNote = "重新生成候选命题";
// regenerate_candidates picks between this reply and the next by the generator's `ai_powered`
// flag.
constexpr std::string_view kCandidatesByModelReply =
    "已由本地模型重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。";
constexpr std::string_view kCandidatesByTemplateReply =
    "已根据当前信息重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。";
constexpr std::string_view kGuideConfirmedNote = "确认访谈提纲 V{}";
constexpr std::string_view kGuideConfirmedReply =
    "右侧已生成访谈提纲（2-1）。现在可以开启现场访谈录音并提交，再点选受访者引言并补充情境描述。";
constexpr std::string_view kRecordingNote = "提交访谈录音记录";
constexpr std::string_view kRecordingReply =
    "已从访谈记录中提炼出 {} "
    "条代表性受访者原话。请在下方点选最打动你的一句引言，再补充当时情境描述。";
constexpr std::string_view kQuoteNote = "选用受访者引言：「{}」";
constexpr std::string_view kQuoteReply =
    "已将该引言填入右侧人物发现卡（2-2）。请继续补充或核对「当时情境」与现场照片。";
constexpr std::string_view kDiscoveryNote = "更新当时情境与行为描述";
constexpr std::string_view kDiscoveryReply =
    "右侧人物发现卡（2-2）已实时更新！核对无误后可点击「确认本步成果」。";

// The label under `fields` where the body's `behavior` text is kept. It is a key in stored
// documents, so text saved under it would no longer be found if the label changed.
constexpr std::string_view kObservedBehaviour = "观察到的行为";

// Looks at the stored field and not at the request, so text left by an earlier request counts too.
bool field_has_text(const Json& record, std::string_view label) {
  return is_nonempty_text(step_field(record, label));
}

}  // namespace

Refusal choose_topic(Json& document, const StepActionInput& input) {
  const std::uint64_t index = as_non_negative_integer(find_key(input.body, "index")).value_or(0);
  Json& record = *input.record;
  const std::string* candidate =
      text_ptr_at(record, {"candidates", static_cast<std::size_t>(index)});
  if (candidate == nullptr) return api_error(400, kCandidateMissing);
  const std::string topic = *candidate;

  const bool was_confirmed = is_true(find_key(record, "confirmed"));
  record["chosen"] = topic;
  set_step_field_making_fields(record, field::kChosenTopic, topic);
  record["ready"] = true;
  record["confirmed"] = true;
  record["needsReview"] = false;
  // Only a change of an already confirmed topic touches what came after it.
  if (was_confirmed) invalidate_later_steps(document, step_index::kProblem);
  append_step_note(record, fill_template(kTopicChosenNote, {std::to_string(index + 1)}),
                   kTopicChosenReply, false);
  return std::nullopt;
}

// Takes the confirmation back and leaves the later steps alone: the gate
// keeps them closed until a topic is chosen again.
Refusal rechoose_topic(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  record["ready"] = false;
  record["confirmed"] = false;
  record["chosen"] = nullptr;
  return std::nullopt;
}

Refusal regenerate_candidates(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  const bool by_model = write_candidates(record, input.engine);
  append_step_note(record, kCandidatesNote,
                   by_model ? kCandidatesByModelReply : kCandidatesByTemplateReply, by_model);
  return std::nullopt;
}

Refusal confirm_guide(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  const Json* draft = find_key(record, "guideDraft");
  if (draft == nullptr || draft->is_null()) return api_error(400, kGuideDraftMissing);

  const auto fields = record.find("fields");
  if (draft->is_object() && fields != record.end() && fields->is_object()) {
    for (const auto& [label, value] : draft->items()) (*fields)[label] = value;
  }
  record["ready"] = true;
  const std::int64_t version =
      as_signed_integer(find_key(record, "guideVersion")).value_or(kFirstGuideVersion);
  append_step_note(record, fill_template(kGuideConfirmedNote, {std::to_string(version)}),
                   kGuideConfirmedReply, false);
  return std::nullopt;
}

Refusal submit_interview_recording(Json& document, const StepActionInput& input) {
  const std::string transcript = trimmed_body_text(input, "transcript");
  if (transcript.empty()) return api_error(400, kTranscriptEmpty);
  Json& record = *input.record;

  const std::string chosen = text_at(document, {"steps", step_index::kProblem, "chosen"});
  const std::string interviewee = step_field_text(record, field::kInterviewee);
  auto quotes = extract_interview_quotes(transcript, chosen, interviewee, input.engine);
  const std::size_t count = quotes.content.size();
  record["interviewTranscript"] = transcript;
  record["interviewQuotes"] = std::move(quotes.content);
  append_step_note(record, kRecordingNote, fill_template(kRecordingReply, {std::to_string(count)}),
                   quotes.ai_powered);
  return std::nullopt;
}

// The quote need not be one of the extracted ones.
Refusal select_interview_quote(Json&, const StepActionInput& input) {
  const std::string quote = trimmed_body_text(input, "quote");
  if (quote.empty()) return api_error(400, kQuoteEmpty);
  Json& record = *input.record;

  set_step_field_making_fields(record, field::kQuote, quote);
  record["canConfirm"] = field_has_text(record, field::kQuoteContext);
  append_step_note(record, fill_template(kQuoteNote, {quote}), kQuoteReply, false);
  return std::nullopt;
}

// An empty value keeps what the field holds.
Refusal submit_discovery_description(Json&, const StepActionInput& input) {
  const std::string scene = trimmed_body_text(input, "scene");
  const std::string behaviour = trimmed_body_text(input, "behavior");
  Json& record = *input.record;

  if (!scene.empty()) set_step_field_making_fields(record, field::kQuoteContext, scene);
  if (!behaviour.empty()) set_step_field_making_fields(record, kObservedBehaviour, behaviour);
  record["canConfirm"] =
      field_has_text(record, field::kQuote) && field_has_text(record, field::kQuoteContext);
  append_step_note(record, kDiscoveryNote, kDiscoveryReply, false);
  return std::nullopt;
}

// Kept exactly as sent, of any size.
Refusal upload_discovery_photo(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  record["discoveryPhoto"] = step_action::body_text(input, "dataUrl");
  return std::nullopt;
}

}  // namespace ondrel
