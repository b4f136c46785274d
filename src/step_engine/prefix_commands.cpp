// The prefix commands with which a group edits its material by message:
// a candidate problem statement or an own topic on step 0, the group's own
// interview question on step 1, an HMW original on step 2 and the feedback
// flag of step 5. Prefixes are compared byte for byte: the full-width and the
// ASCII colon are two different prefixes, and only the listed forms count.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "step_engine/step_message.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// ---- Step 0: candidate edit and own topic.

constexpr std::size_t kCandidateCount = 3;
// Tried for n = 1, 2, 3 in turn, each n in this order; {} is the digit.
constexpr std::array<std::string_view, 6> kCandidateEditForms = {
    "修改命题 {}：", "修改命题 {}:",      "修改命题{}：",
    "修改命题{}:",   "修改候选命题 {}：", "修改候选命题{}：",
};
constexpr std::string_view kCandidateEdited =
    "已更新候选命题 {}。请比较后点击下方按钮选定本轮命题。";

constexpr std::array<std::string_view, 2> kOwnTopicPrefixes = {"自拟命题：", "自拟命题:"};
// An own topic takes this slot when the list already reaches past it.
constexpr std::size_t kOwnTopicSlot = 3;
constexpr std::string_view kOwnTopicAdded = "已更新候选命题。请点击下方按钮选定要确认的本轮命题。";

// ---- Step 1: the group's own interview question.

constexpr std::array<std::string_view, 2> kStudentQuestionPrefixes = {"学生拟题：", "学生拟题:"};
constexpr std::string_view kStudentQuestionRecorded = "已记录学生拟题，将随主要问题一起核对。";

// ---- Step 2: the HMW original.

constexpr std::array<std::string_view, 4> kHmwPrefixes = {"HMW 原稿：", "HMW 原稿:", "HMW原稿：",
                                                          "HMW原稿:"};
// A whole message is an HMW original when it asks how.
constexpr std::array<std::string_view, 3> kHowWords = {"如何", "怎样", "怎么"};
// Compared with the message lower-cased; no letter outside ASCII lower-cases
// to h, m or w, so ASCII lower-casing finds what Unicode lower-casing finds.
constexpr std::string_view kHmwWord = "hmw";

constexpr std::string_view kHmwPromptOriginal = "学生提交了 HMW 原稿：「{}」";
constexpr std::string_view kHmwPromptElements = "要素：用户={}；场景={}；阻碍={}；期望={}。";
constexpr std::string_view kHmwPromptAsk = "请提供 3 个开放式 HMW 改写版本（以问号结尾）。";
constexpr float kHmwTemperature = 0.4f;
constexpr std::int32_t kHmwTokenLimit = 400;
constexpr std::size_t kRewriteCount = 3;

// The four elements of a rewrite: a field of step 2 and the word used when
// the field holds no text.
struct HmwElement {
  std::string_view label;
  std::string_view fallback;
};
constexpr std::array<HmwElement, 4> kHmwElements = {{
    {field::kTargetUser, "目标用户"},
    {field::kScene, "关键场景"},
    {field::kCoreBarrier, "核心阻碍"},
    {field::kDesiredOutcome, "期望结果"},
}};
// Filled with (user, scene, barrier, outcome) picked in each template's order.
struct RewriteTemplate {
  std::string_view text;
  std::array<std::size_t, 4> elements;
  std::size_t used;
};
constexpr std::array<RewriteTemplate, kRewriteCount> kRewriteTemplates = {{
    {"我们如何帮助{}在{}中克服{}，从而{}？", {0, 1, 2, 3}, 4},
    {"在{}中，我们如何让{}更容易{}？", {1, 0, 3, 0}, 3},
    {"面对{}，我们如何支持{}在{}中{}？", {2, 0, 1, 3}, 4},
}};
constexpr std::string_view kHmwRewrittenByModel =
    "本地模型已基于你的 HMW 原稿生成 3 个不同侧重的改写候选。请对比原稿与改写版本，点选定稿本轮 "
    "HMW。";
constexpr std::string_view kHmwRewritten =
    "已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。";

// ---- Step 5: the feedback flag.

constexpr std::array<std::string_view, 5> kFeedbackWords = {"反馈", "改进", "觉得", "测试者",
                                                            "用户说"};

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [text](std::string_view word) { return text.find(word) != text.npos; });
}

// The trimmed rest after the first of `prefixes` that begins the message.
std::optional<std::string_view> rest_after(std::string_view message,
                                           std::span<const std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (message.starts_with(prefix)) return trim_view(message.substr(prefix.size()));
  }
  return std::nullopt;
}

std::optional<StepMessageResult> edit_candidate(Json& record, std::string_view message) {
  for (std::size_t n = 1; n <= kCandidateCount; ++n) {
    const std::string digit = std::to_string(n);
    for (std::string_view form : kCandidateEditForms) {
      const std::string prefix = fill_template(form, {digit});
      if (!message.starts_with(prefix)) continue;
      const std::string_view rest = trim_view(message.substr(prefix.size()));
      if (rest.empty()) continue;
      // The first form that matches decides; a list too short for it hands
      // the message on.
      const auto candidates = record.find("candidates");
      if (candidates == record.end() || !candidates->is_array() || candidates->size() < n) {
        return std::nullopt;
      }
      (*candidates)[n - 1] = std::string(rest);
      return answered(record, message, fill_template(kCandidateEdited, {digit}));
    }
  }
  return std::nullopt;
}

std::optional<StepMessageResult> add_own_topic(Json& record, std::string_view message) {
  const std::optional<std::string_view> rest = rest_after(message, kOwnTopicPrefixes);
  const auto candidates = record.find("candidates");
  if (!rest || rest->empty() || candidates == record.end() || !candidates->is_array()) {
    return std::nullopt;
  }
  if (candidates->size() > kOwnTopicSlot) {
    (*candidates)[kOwnTopicSlot] = std::string(*rest);
  } else {
    candidates->push_back(std::string(*rest));
  }
  return answered(record, message, std::string(kOwnTopicAdded));
}

std::optional<StepMessageResult> record_student_question(Json& record, std::string_view message) {
  if (is_true(find_key(record, "ready"))) return std::nullopt;
  const std::optional<std::string_view> rest = rest_after(message, kStudentQuestionPrefixes);
  if (!rest || rest->empty()) return std::nullopt;
  record["studentQuestion"] = std::string(*rest);
  return answered(record, message, std::string(kStudentQuestionRecorded));
}

// The HMW original a message carries, if any.
std::optional<std::string_view> hmw_original(std::string_view message) {
  if (const std::optional<std::string_view> rest = rest_after(message, kHmwPrefixes)) {
    if (rest->empty()) return std::nullopt;
    return rest;
  }
  if (is_go_on_message(message)) return std::nullopt;
  if (contains_any(message, kHowWords) ||
      ascii_lower(message).find(kHmwWord) != std::string::npos) {
    return message;
  }
  return std::nullopt;
}

std::optional<StepMessageResult> submit_hmw_original(Json& document, Json& record,
                                                     std::string_view message,
                                                     const EngineSettings& engine) {
  if (as_text(find_key(record, "personaChosen")) == nullptr) return std::nullopt;
  const std::optional<std::string_view> original = hmw_original(message);
  if (!original) return std::nullopt;
  return rewrite_hmw_original(document, *original, message, engine);
}

void flag_test_feedback(Json& record, std::string_view message) {
  if (step_field_text(record, field::kTestGoal).empty()) return;
  if (is_true(find_key(record, "ready"))) return;
  if (contains_any(message, kFeedbackWords)) record["ready"] = true;
}

using HmwValues = std::array<std::string, kHmwElements.size()>;

// User, scene, barrier and outcome from step 2's fields; an empty text is
// used as it stands.
HmwValues hmw_values(const Json& step2) {
  HmwValues values;
  for (std::size_t i = 0; i < kHmwElements.size(); ++i) {
    values[i] = text_or(step_field(step2, kHmwElements[i].label), kHmwElements[i].fallback);
  }
  return values;
}

std::vector<std::string> fallback_rewrites(const HmwValues& values) {
  std::vector<std::string> rewrites;
  for (const RewriteTemplate& rewrite : kRewriteTemplates) {
    std::vector<std::string_view> filled;
    for (std::size_t k = 0; k < rewrite.used; ++k) filled.push_back(values[rewrite.elements[k]]);
    rewrites.push_back(fill_template(rewrite.text, filled));
  }
  return rewrites;
}

Json rewrite_schema() {
  return generator::object_schema({{"rewrites", generator::text_list_schema()}});
}

// The model's three rewrites, or nothing when it gave fewer usable ones.
std::optional<std::vector<std::string>> model_rewrites(std::string_view original,
                                                       const HmwValues& values,
                                                       const EngineSettings& engine) {
  if (is_blank(engine.model)) return std::nullopt;
  constexpr std::string_view kLines[] = {kHmwPromptOriginal, kHmwPromptElements, kHmwPromptAsk};
  std::string prompt =
      generator::fill_prompt(kLines, {{original}, {values[0], values[1], values[2], values[3]}});
  const Result<Json> answer = ollama_chat_json(generator::chat_request(
      engine, std::move(prompt), kHmwTemperature, kHmwTokenLimit, rewrite_schema()));
  if (!answer || !answer->is_object()) return std::nullopt;
  std::vector<std::string> rewrites =
      generator::usable_texts(find_key(*answer, "rewrites"), kRewriteCount);
  if (rewrites.size() < kRewriteCount) return std::nullopt;
  return rewrites;
}

}  // namespace

StepMessageResult rewrite_hmw_original(Json& document, std::string_view original,
                                       std::string_view message, const EngineSettings& engine) {
  Json& step2 = *find_step(document, step_index::kDefine);
  const HmwValues values = hmw_values(step2);
  std::vector<std::string> rewrites = fallback_rewrites(values);
  bool ai_powered = false;
  if (std::optional<std::vector<std::string>> from_model =
          model_rewrites(original, values, engine)) {
    rewrites = std::move(*from_model);
    ai_powered = true;
  }
  step2["hmwOriginal"] = std::string(original);
  step2["hmwChoice"] = nullptr;
  step2["hmwRewrites"] = rewrites;
  return answered(step2, message, std::string(ai_powered ? kHmwRewrittenByModel : kHmwRewritten),
                  ai_powered);
}

std::optional<StepMessageResult> run_prefix_commands(Json& document, std::uint64_t step,
                                                     std::string_view message,
                                                     const EngineSettings& engine) {
  Json& record = *find_step(document, step);
  switch (step) {
    case step_index::kProblem:
      if (auto edited = edit_candidate(record, message)) return edited;
      return add_own_topic(record, message);
    case step_index::kInterview:
      return record_student_question(record, message);
    case step_index::kDefine:
      return submit_hmw_original(document, record, message, engine);
    case step_index::kTest:
      flag_test_feedback(record, message);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace ondrel
