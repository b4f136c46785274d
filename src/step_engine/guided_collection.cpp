// Guided collection of a step's fields by message: the model (or, without
// one, the local label reader) picks the step's target fields out of what the
// group said; the facilitator answers with what is still missing, and once
// every target is filled the step's draft is made or the step may be
// confirmed. Also the revision of step 1's interview guide and the collection
// of the person discovery card.

#include <string>
#include <vector>

#include "base/saturating.hpp"
#include "base/text.hpp"
#include "step_engine/first_draft.hpp"
#include "step_engine/step_message.hpp"
#include "workflow/facilitator_chat.hpp"
#include "workflow/feedback_grid.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/labeled_values.hpp"
#include "workflow/steps/step_carry_over.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// Between the model's own words and the fixed text that follows them.
constexpr std::string_view kAfterChat = "\n\n";

// The slot takes the joined missing labels. This text follows a model reply; the per-step texts
// below replace it when there is none, and they have a second slot for the first missing label
// alone.
constexpr std::string_view kStillMissingAfterChat = "（还需补充：{}）";

// Step 0.
constexpr std::string_view kStep0Missing = "还需要补充：{}。请先告诉我「{}」。";
constexpr std::string_view kCandidatesAfterChat =
    "✓ 三项核心信息已齐备，我已为你们生成 3 "
    "个不同研究角度的候选命题，请比较后点选一个作为本轮命题。";
constexpr std::string_view kCandidatesByModel =
    "本地模型已结合小组材料给出 3 个不同研究角度的候选命题。请比较后点选一个作为本轮命题。";
constexpr std::string_view kCandidatesFromTemplates =
    "可以从三个角度研究。请比较后点选一个作为本轮命题。";

// Step 1 before the guide.
constexpr std::string_view kChooseTopicFirst = "请先返回总览进入第 01 步，选择并确认本轮命题。";
constexpr std::string_view kStep1Missing = "还需要补充：{}。例如「{}：具体内容」。";
constexpr std::string_view kGuideDraftedAfterChat =
    "✓ 已为「{}」拟好两栏访谈提纲草稿，核对满意后点击「确认访谈提纲」。";
constexpr std::string_view kGuideDrafted =
    "已为「{}」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。";

// Steps 2, 4 and 5.
constexpr std::string_view kLaterStepMissing =
    "已检查本轮材料。还需要补充：{}。请先提交「{}：具体内容」。";
constexpr std::string_view kStep2CompleteAfterChat =
    "✓ 核心字段已齐备，请先选择用户画像侧重点，再发送「HMW 原稿：……」。";
constexpr std::string_view kStep2Complete =
    "核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。";
constexpr std::string_view kStep4CompleteAfterChat =
    "✓ 原型用途与展示图说明已齐备，请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。";
constexpr std::string_view kStep4Complete =
    "原型用途与展示图说明已齐备。请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。";
constexpr std::string_view kStep5CompleteAfterChat =
    "✓ 已汇总现场反馈并整理四格表与迭代记录卡，核对后请点击「确认本步成果」。";
constexpr std::string_view kStep5Complete =
    "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 "
    "步生成项目报告。";

// The interview guide's two columns and their edit commands.
constexpr std::string_view kMainColumn = "主要问题";
// Both column names are also keys, in the stored guideDraft and in the model's answer, so changing
// one would leave guides already stored with their text under the old key.
constexpr std::string_view kFollowUpColumn = "扩展问题";
struct ColumnPrefix {
  std::string_view prefix;
  std::string_view column;
};
// Each command is listed with the full-width and the ASCII colon, because prefixes are compared
// byte for byte.
constexpr ColumnPrefix kColumnPrefixes[] = {
    {"修改主要问题：", kMainColumn},
    {"修改主要问题:", kMainColumn},
    {"修改扩展问题：", kFollowUpColumn},
    {"修改扩展问题:", kFollowUpColumn},
};
// A version that is no integer restarts the count after the first draft.
constexpr std::int64_t kVersionAfterUnreadable = 2;
constexpr std::string_view kColumnEdited =
    "已更新{}（V{}）。请核对两栏问题，满意后点击「确认访谈提纲」。";
constexpr std::string_view kGuideRevisedAfterModelReply =
    "（已更新为 V{}，核对满意后可点击「确认访谈提纲」）";
constexpr std::string_view kGuideRevised =
    "已按你的意见更新访谈提纲（V{}）。请核对两栏问题，满意后点击「确认访谈提纲」。";
constexpr std::string_view kGuideHelp =
    "请指出要修改哪栏并提供新问题（如「修改扩展问题：……」），或直接点击「确认访谈提纲」。";
// The slots sit in entries 3, 6 and 8, and model_revision passes its value lists by the same
// positions. Moving or inserting an entry here means moving the lists there too. The last entry
// has no slot and gets no list.
constexpr std::string_view kRevisionPrompt[] = {
    "当前是第 02 步访谈提纲修订。",
    "当前主要问题：",
    "{}",
    "",
    "当前扩展问题：",
    "{}",
    "",
    "学生刚刚提出修订意见：「{}」",
    "请根据学生意见智能修订「主要问题」或「扩展问题」（每行一条问题，未要求改动的一栏保持原样），并"
    "用 1-2 "
    "句友好中文回复说明改动点。",
};
constexpr float kRevisionTemperature = 0.25f;
constexpr std::int32_t kRevisionTokenLimit = 600;

// The person discovery card.
constexpr std::string_view kDiscoveryLabel = "02 共情用户 · 人物发现卡";
// The order decides which of the two the group is asked for first.
constexpr std::string_view kDiscoveryTargets[] = {field::kQuote, field::kQuoteContext};
constexpr std::string_view kDiscoveryFilledAfterChat =
    "✓ 访谈原话与情境已齐备，右侧已生成人物发现卡（2-2），核对后请确认本步。";
constexpr std::string_view kDiscoveryFilled =
    "访谈原话与情境已齐备（还可上传现场照片）。右侧已生成人物发现卡（2-2），核对后请确认本步。";
constexpr std::string_view kDiscoveryAlreadyFilled =
    "访谈材料已齐，可核对右侧人物发现卡并确认本步。";
constexpr std::string_view kDiscoveryMissing = "请继续提交「{}：具体内容」。";

// What one message yielded. The values are already written into the record when extract_fields
// returns this. ai_powered says that the model answered, which holds even when it found no field
// and the values came from the label reader.
struct Extraction {
  std::vector<LabeledValue> values;
  std::string chat_reply;
  bool ai_powered = false;
};

// Reads the targets out of the message and writes them into the step.
Extraction extract_fields(Json& record, std::string_view message, std::string_view stage_label,
                          std::span<const std::string_view> targets, const EngineSettings& engine) {
  Extraction extraction;
  const Json* fields = find_key(record, "fields");
  const Json collected = fields != nullptr ? *fields : Json::object();
  std::optional<FieldExtraction> turn;
  if (!is_blank(engine.model) && !is_go_on_message(message)) {
    turn = facilitator_chat_turn(message, stage_label,
                                 std::vector<std::string>(targets.begin(), targets.end()),
                                 collected, engine);
  }
  if (turn) {
    extraction.ai_powered = true;
    extraction.chat_reply = std::move(turn->reply);
    extraction.values = turn->labeled_values();
  }
  if (extraction.values.empty()) extraction.values = parse_labeled_values(message, targets);
  for (const LabeledValue& value : extraction.values) {
    set_step_field_if_fields_exist(record, value.label, value.value);
  }
  return extraction;
}

// The targets not yet held as a text of at least one character.
std::vector<std::string_view> missing_targets(const Json& record,
                                              std::span<const std::string_view> targets) {
  // Keeps the order of the targets, so front() is the first field still open and the one the
  // replies ask for.
  std::vector<std::string_view> missing;
  for (std::string_view label : targets) {
    if (!is_nonempty_text(step_field(record, label))) missing.push_back(label);
  }
  return missing;
}

// The model's words, then the fixed text; or the text for a silent model.
std::string after_chat(const std::string& chat_reply, std::string after, std::string alone) {
  // A reply "A" with `after` "B" gives A, an empty line, then B; without a reply, `after` is
  // dropped and `alone` is the whole answer.
  if (chat_reply.empty()) return alone;
  return chat_reply + std::string(kAfterChat) + after;
}

// Needs at least one missing label, since front() is read; the callers check that first. With A
// and B missing, the text without chat gets both joined in its first slot and A in its second.
std::string missing_reply(const Extraction& extraction,
                          const std::vector<std::string_view>& missing,
                          std::string_view without_chat) {
  const std::string joined = join_labels(missing);
  return after_chat(extraction.chat_reply, fill_template(kStillMissingAfterChat, {joined}),
                    fill_template(without_chat, {joined, missing.front()}));
}

// Step 0 complete: the three candidate problem statements.
std::string draft_candidates(Json& record, const Extraction& extraction, bool& ai_powered,
                             const EngineSettings& engine) {
  const bool by_model = write_candidates(record, engine);
  ai_powered = ai_powered || by_model;
  return after_chat(extraction.chat_reply, std::string(kCandidatesAfterChat),
                    std::string(by_model ? kCandidatesByModel : kCandidatesFromTemplates));
}

// Step 1 complete: the interview guide's first draft.
std::string draft_guide(const Json& document, Json& record, const Extraction& extraction,
                        bool& ai_powered, const EngineSettings& engine) {
  const bool by_model = write_first_guide(document, record, engine);
  ai_powered = ai_powered || by_model;
  const std::string interviewee = step_field_text(record, field::kInterviewee);
  return after_chat(extraction.chat_reply, fill_template(kGuideDraftedAfterChat, {interviewee}),
                    fill_template(kGuideDrafted, {interviewee}));
}

// Steps 2, 4 and 5 complete: what this message filled reopens the step.
void reopen_for_new_values(Json& document, Json& record, std::uint64_t step,
                           const Extraction& extraction, bool was_confirmed) {
  if (extraction.values.empty()) return;
  if (was_confirmed) invalidate_later_steps(document, step);
  if (step == step_index::kDefine || step == step_index::kPrototype) record["ready"] = false;
  record["confirmed"] = false;
}

// Version 3 gives 4, and the largest 64-bit value stays where it is instead of overflowing.
// Nothing is written; the callers store the result.
std::int64_t next_guide_version(const Json& record) {
  const std::optional<std::int64_t> version = as_signed_integer(find_key(record, "guideVersion"));
  return version ? saturating_add(*version, 1) : kVersionAfterUnreadable;
}

// The common way out for a message that changed neither column. The version stays, and the answer
// is marked as not from the model even when the model was asked and gave nothing usable.
StepMessageResult guide_help(Json& record, std::string_view message) {
  return answered(record, message, std::string(kGuideHelp), false);
}

// The model's revision of the guide: each column it gives, and its reply.
struct Revision {
  // An empty column means that the model gave no text for it, and the caller then keeps the
  // current one.
  std::string main;
  std::string follow_up;
  std::string reply;
};

std::optional<Revision> model_revision(const Json& guide, std::string_view message,
                                       const EngineSettings& engine) {
  const std::string current_main = text_or(find_key(guide, kMainColumn));
  const std::string current_follow_up = text_or(find_key(guide, kFollowUpColumn));
  std::string prompt = generator::fill_prompt(
      kRevisionPrompt, {{}, {}, {current_main}, {}, {}, {current_follow_up}, {}, {message}});
  // The keys are the guide's own column names, so the answer is read back with the same constants
  // that address the stored guide.
  const Json schema =
      generator::object_schema({{std::string(kMainColumn), generator::text_schema()},
                                {std::string(kFollowUpColumn), generator::text_schema()},
                                {"reply", generator::text_schema()}});
  const Result<Json> answer = ollama_chat_json(generator::chat_request(
      engine, std::move(prompt), kRevisionTemperature, kRevisionTokenLimit, schema));
  // A failed call and an answer that is no object are treated alike. An object with both columns
  // empty still passes, and revise_interview_guide turns it down.
  if (!answer || !answer->is_object()) return std::nullopt;
  return Revision{.main = trim(text_or(find_key(*answer, kMainColumn))),
                  .follow_up = trim(text_or(find_key(*answer, kFollowUpColumn))),
                  .reply = trim(text_or(find_key(*answer, "reply")))};
}

}  // namespace

StepMessageResult collect_step_fields(Json& document, std::uint64_t step, std::string_view message,
                                      const EngineSettings& engine, bool was_confirmed) {
  Json& record = *find_step(document, step);
  const std::span<const std::string_view> targets = required_step_fields(step);
  const Extraction extraction = extract_fields(record, message, stage_title(step), targets, engine);
  const std::vector<std::string_view> missing = missing_targets(record, targets);
  bool ai_powered = extraction.ai_powered;
  std::string reply;

  if (step == step_index::kProblem) {
    reply = missing.empty() ? draft_candidates(record, extraction, ai_powered, engine)
                            : missing_reply(extraction, missing, kStep0Missing);
  } else if (step == step_index::kInterview) {
    const Json* chosen = find_path(document, {"steps", step_index::kProblem, "chosen"});
    if (!is_nonempty_text(chosen)) {
      reply = kChooseTopicFirst;
    } else {
      reply = missing.empty() ? draft_guide(document, record, extraction, ai_powered, engine)
                              : missing_reply(extraction, missing, kStep1Missing);
    }
  } else if (!missing.empty()) {
    reply = missing_reply(extraction, missing, kLaterStepMissing);
  } else {
    reopen_for_new_values(document, record, step, extraction, was_confirmed);
    record["canConfirm"] = true;
    if (step == step_index::kDefine) {
      reply = after_chat(extraction.chat_reply, std::string(kStep2CompleteAfterChat),
                         std::string(kStep2Complete));
    } else if (step == step_index::kPrototype) {
      reply = after_chat(extraction.chat_reply, std::string(kStep4CompleteAfterChat),
                         std::string(kStep4Complete));
    } else {
      GeneratedContent<Json> grid = generate_feedback_grid(document, engine);
      record["feedbackGrid"] = std::move(grid.content);
      ai_powered = ai_powered || grid.ai_powered;
      reply = after_chat(extraction.chat_reply, std::string(kStep5CompleteAfterChat),
                         std::string(kStep5Complete));
    }
  }
  return answered(record, message, std::move(reply), ai_powered);
}

StepMessageResult revise_interview_guide(Json& document, std::string_view message,
                                         const EngineSettings& engine) {
  Json& record = *find_step(document, step_index::kInterview);
  const auto guide = record.find("guideDraft");
  // A hand-edited guide that is no object takes no write.
  if (guide == record.end() || !guide->is_object()) return guide_help(record, message);

  for (const ColumnPrefix& edit : kColumnPrefixes) {
    if (!message.starts_with(edit.prefix)) continue;
    // An empty rest empties the column.
    (*guide)[std::string(edit.column)] = trim(message.substr(edit.prefix.size()));
    const std::int64_t version = next_guide_version(record);
    record["guideVersion"] = version;
    return answered(record, message,
                    fill_template(kColumnEdited, {edit.column, std::to_string(version)}), false);
  }

  if (is_blank(engine.model)) return guide_help(record, message);
  const std::optional<Revision> revision = model_revision(*guide, message, engine);
  if (!revision || (revision->main.empty() && revision->follow_up.empty())) {
    return guide_help(record, message);
  }
  if (!revision->main.empty()) (*guide)[std::string(kMainColumn)] = revision->main;
  if (!revision->follow_up.empty()) (*guide)[std::string(kFollowUpColumn)] = revision->follow_up;
  const std::int64_t next = next_guide_version(record);
  record["guideVersion"] = next;
  const std::string version = std::to_string(next);
  std::string reply =
      revision->reply.empty()
          ? fill_template(kGuideRevised, {version})
          : revision->reply + fill_template(kGuideRevisedAfterModelReply, {version});
  return answered(record, message, std::move(reply), true);
}

StepMessageResult collect_discovery_fields(Json& document, std::string_view message,
                                           const EngineSettings& engine) {
  Json& record = *find_step(document, step_index::kInterview);
  const Extraction extraction =
      extract_fields(record, message, kDiscoveryLabel, kDiscoveryTargets, engine);
  const std::vector<std::string_view> missing = missing_targets(record, kDiscoveryTargets);
  std::string reply;
  if (!missing.empty()) {
    reply = extraction.chat_reply.empty() ? fill_template(kDiscoveryMissing, {missing.front()})
                                          : extraction.chat_reply;
  } else if (!extraction.values.empty()) {
    record["confirmed"] = false;
    record["canConfirm"] = true;
    reply = after_chat(extraction.chat_reply, std::string(kDiscoveryFilledAfterChat),
                       std::string(kDiscoveryFilled));
  } else {
    record["canConfirm"] = true;
    reply = extraction.chat_reply.empty() ? std::string(kDiscoveryAlreadyFilled)
                                          : extraction.chat_reply;
  }
  StepMessageResult result = answered(record, message, std::move(reply), extraction.ai_powered);
  result.generate_discovery_card = missing.empty();
  return result;
}

}  // namespace ondrel
