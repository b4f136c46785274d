#include "workflow/feedback_grid.hpp"

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kPositive = "现场记录：{}";
constexpr std::string_view kPositiveDefault = "用户认可核心流程方向";
constexpr std::string_view kNegative = "待核对：部分状态或操作提示仍易混淆";
constexpr std::string_view kQuestion = "待追问：确认权限与边界条件是否清晰？";
constexpr std::string_view kNewIdea = "改进方向：{}";
// Stands alone, without the prefix of kNewIdea.
constexpr std::string_view kNewIdeaDefault = "备选：前置展示关键约束";

// Names and order of the schema's required texts; fallback_grid spells the same keys out, so a
// renamed key must change in both.
constexpr std::string_view kGridKeys[] = {"positive", "negative", "question", "newIdea"};

constexpr std::string_view kPrompt[] = {
    "请将现场反馈整理进四格反馈表（严禁编造）：",
    "- 现场反馈：{}",
    "- 本轮改进：{}",
};

constexpr float kTemperature = 0.25f;
constexpr int kTokenLimit = 450;

Json fallback_grid(std::string_view feedback, std::string_view improvement) {
  // Missing feedback puts the default behind the usual prefix, giving "现场记录：用户认可核心流程方向". The
  // negative and question boxes are the same for any input.
  return Json{
      {"positive", fill_template(kPositive, {feedback.empty() ? kPositiveDefault : feedback})},
      {"negative", kNegative},
      {"question", kQuestion},
      {"newIdea",
       improvement.empty() ? std::string(kNewIdeaDefault) : fill_template(kNewIdea, {improvement})},
  };
}

Json grid_schema() {
  std::vector<std::pair<std::string, Json>> properties;
  for (const std::string_view key : kGridKeys) {
    properties.emplace_back(std::string(key), generator::text_schema());
  }
  return generator::object_schema(properties);
}

}  // namespace

GeneratedContent<Json> generate_feedback_grid(const Json& document, const EngineSettings& engine) {
  // Untrimmed: feedback of blanks only still counts as feedback.
  const std::string feedback =
      workshop_field_text(document, step_index::kTest, field::kFieldFeedback);
  const std::string improvement =
      workshop_field_text(document, step_index::kTest, field::kImprovement);

  GeneratedContent<Json> fallback{fallback_grid(feedback, improvement), false};
  // Without on-site feedback there is nothing the model may sort: it must not invent any.
  if (is_blank(engine.model) || feedback.empty()) return fallback;

  // The empty first list belongs to the heading, which has no place to fill. Without it the
  // feedback would be matched with the heading and the improvement with the feedback line.
  const std::string prompt = generator::fill_prompt(kPrompt, {{}, {feedback}, {improvement}});
  auto answer = ollama_chat_json(
      generator::chat_request(engine, prompt, kTemperature, kTokenLimit, grid_schema()));
  // "positive" alone decides whether the answer is taken; the other three boxes are passed on as
  // the model gave them.
  if (!answer.ok() || as_text(find_key(*answer, "positive")) == nullptr) return fallback;
  return {std::move(answer).value(), true};
}

}  // namespace ondrel
