// Step 3's messages: each is the content of the current idea phase (a quick
// sketch, a variant along a SCAMPER dimension, how the idea is used, what the
// prototype should test). The phases that a button decides are moved by the
// step's actions; a message moves only usage to test and test to ready.

#include <string>

#include "base/text.hpp"
#include "step_engine/step_message.hpp"
#include "store/workshop_document.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

enum class Effect { add_sketch, add_variant, record_usage, record_test };

struct IdeaPhase {
  std::string_view name;
  // How the group labels the content, and how the model is told the phase.
  std::string_view label;
  Effect effect;
  // The phase written after the message; empty when the phase stays.
  std::string_view next;
  std::string_view reply;  // {} is the current method in the scamper phase
};
constexpr IdeaPhase kIdeaPhases[] = {
    {"sketch", "速写点子", Effect::add_sketch, "",
     "已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。"},
    {"scamper", "改造点子", Effect::add_variant, "",
     "已记录「{}」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。"},
    {"usage", "使用过程", Effect::record_usage, "test",
     "已记录使用过程。请再提交一个「最想验证什么」，说明原型要验证的核心问题。"},
    {"test", "最想验证什么", Effect::record_test, "ready",
     "资料齐备。确认后，右侧会输出点子描述单（4-1），并解锁第 05 步「制作原型」。"},
};

// Any other phase (also "ready"): the group is pointed at the card's buttons.
constexpr std::string_view kUseTheButtons = "请先在下方卡片中点击选择方案或投票操作。";
constexpr std::string_view kEmptyContent = "请输入具体内容。";

constexpr std::string_view kLabelColons[] = {"：", ":"};

constexpr std::string_view kCommentPrompt[] = {
    "当前环节：第 04 步 创意发散（阶段：{}）。",
    "学生刚刚提交：「{}」",
    "系统状态提示：{}",
    "请用 2 句亲切、敏锐的中文回应并点评这个点子的亮点，同时自然衔接下一步操作。",
};
constexpr float kCommentTemperature = 0.35f;
constexpr std::int32_t kCommentTokenLimit = 160;

const IdeaPhase* find_phase(std::string_view name) {
  for (const IdeaPhase& phase : kIdeaPhases) {
    if (phase.name == name) return &phase;
  }
  return nullptr;
}

// The message without the phase's label and a colon in front, trimmed.
std::string_view strip_label_prefix(std::string_view message, std::string_view label) {
  for (std::string_view colon : kLabelColons) {
    if (message.starts_with(label) && message.substr(label.size()).starts_with(colon)) {
      return trim_view(message.substr(label.size() + colon.size()));
    }
  }
  return message;
}

void append_to(Json* ideas, std::string_view list, Json item) {
  if (ideas == nullptr) return;
  const auto found = ideas->find(std::string(list));
  if (found != ideas->end() && found->is_array()) found->push_back(std::move(item));
}

// The model's short comment on the content, or nothing.
std::optional<std::string> model_comment(const IdeaPhase& phase, std::string_view content,
                                         std::string_view fixed_reply,
                                         const EngineSettings& engine) {
  if (is_blank(engine.model)) return std::nullopt;
  std::string prompt =
      generator::fill_prompt(kCommentPrompt, {{phase.label}, {content}, {fixed_reply}});
  Result<std::string> answer = ollama_chat(generator::chat_request(
      engine, std::move(prompt), kCommentTemperature, kCommentTokenLimit, std::nullopt));
  if (!answer || is_blank(*answer)) return std::nullopt;
  return trim(*answer);
}

}  // namespace

Result<StepMessageResult> advance_idea_phase(Json& document, std::string_view message,
                                             const EngineSettings& engine) {
  Json* found = find_step(document, step_index::kIdeas);
  if (found == nullptr) return Fail{std::string(kStepNotFound)};
  Json& record = *found;
  Json* ideas = ideas_state(record);

  std::string phase_name = ideas != nullptr ? text_or(find_key(*ideas, "phase"), kStartIdeaPhase)
                                            : std::string(kStartIdeaPhase);
  if (phase_name == kStartIdeaPhase) {
    phase_name = kIdeaPhases[0].name;
    if (ideas != nullptr) (*ideas)["phase"] = phase_name;
  }
  const IdeaPhase* phase = find_phase(phase_name);
  // No note: the message was not taken as anything.
  if (phase == nullptr)
    return StepMessageResult{
        .reply = std::string(kUseTheButtons), .ai_powered = false, .generate_discovery_card = {}};

  const std::string content(strip_label_prefix(message, phase->label));
  if (content.empty()) return Fail{std::string(kEmptyContent)};

  std::string reply(phase->reply);
  switch (phase->effect) {
    case Effect::add_sketch:
      append_to(ideas, "sketches", content);
      break;
    case Effect::add_variant: {
      const std::string method = ideas != nullptr
                                     ? text_or(find_key(*ideas, "method"), kFirstScamperMethod)
                                     : std::string(kFirstScamperMethod);
      append_to(ideas, "variants", Json{{"detail", content}, {"method", method}});
      reply = fill_template(phase->reply, {method});
      break;
    }
    case Effect::record_usage:
      set_step_field_if_fields_exist(record, field::kUsageFlow, content);
      break;
    case Effect::record_test:
      set_step_field_if_fields_exist(record, field::kWhatToValidate, content);
      record["canConfirm"] = true;
      break;
  }
  if (!phase->next.empty() && ideas != nullptr) (*ideas)["phase"] = std::string(phase->next);

  bool ai_powered = false;
  if (std::optional<std::string> comment = model_comment(*phase, content, reply, engine)) {
    reply = std::move(*comment);
    ai_powered = true;
  }
  return answered(record, message, std::move(reply), ai_powered);
}

}  // namespace ondrel
