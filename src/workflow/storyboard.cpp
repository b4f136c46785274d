#include "workflow/storyboard.hpp"

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

struct StoryboardPanelText {
  std::string_view title;
  std::string_view desc;
};

constexpr StoryboardPanelText kFallbackPanels[] = {
    {"01 · 场景开启", "日常任务即将开始"},     {"02 · 发现变化", "关键条件突然收紧"},
    {"03 · 陷入两难", "原有方式难以确认"},     {"04 · 打开方案", "启用入选创新点子"},
    {"05 · 核对关键项", "区分优先与可调项"},   {"06 · 找到可行窗口", "比对备选与影响"},
    {"07 · 双方共同确认", "明确确认人与记录"}, {"08 · 按新计划执行", "任务顺利推进"},
    {"09 · 完成并复盘", "结果留痕便于验证"},
};
// Taken from the table, so the number demanded of the model and the number kept follow the
// fallback's length; the prompt text states its 9 separately and has to be changed along with it.
constexpr std::size_t kPanelCount = std::size(kFallbackPanels);

// Where the prompt's material lies: step index and field label.
struct PromptField {
  std::size_t step;
  std::string_view label;
  std::string_view line;
};

constexpr std::string_view kPromptIntro =
    "请为设计思维原型撰写九宫格故事板分镜（共 9 格，每格 title 不超 12 字、desc 不超 14 字）：";
constexpr PromptField kPromptFields[] = {
    {step_index::kProblem, field::kScene, "- 场景：{}"},
    {step_index::kIdeas, field::kIdeaLine, "- 入选点子：{}"},
    {step_index::kPrototype, field::kPrototypePurpose, "- 原型用途：{}"},
    {step_index::kPrototype, field::kImageCaption, "- 展示图说明：{}"},
};

constexpr float kTemperature = 0.35f;
constexpr int kTokenLimit = 700;

Json fallback_panels() {
  Json panels = Json::array();
  for (const StoryboardPanelText& panel : kFallbackPanels) {
    panels.push_back(Json{{"title", panel.title}, {"desc", panel.desc}});
  }
  return panels;
}

Json storyboard_schema() {
  const Json panel = generator::object_schema({
      {"title", generator::text_schema()},
      {"desc", generator::text_schema()},
  });
  // The schema fixes the shape of an item but not how many there are, which is why the caller
  // tests the array's length.
  return generator::object_schema({{"panels", Json{{"type", "array"}, {"items", panel}}}});
}

std::string storyboard_prompt(const Json& document) {
  std::vector<std::string> lines = {std::string(kPromptIntro)};
  for (const PromptField& field : kPromptFields) {
    // A missing field is filled in as empty text, so its line stays in the prompt with nothing
    // after the colon.
    lines.push_back(
        fill_template(field.line, {workshop_field_text(document, field.step, field.label)}));
  }
  return join(lines, "\n");
}

}  // namespace

GeneratedContent<Json> generate_storyboard_panels(const Json& document,
                                                  const EngineSettings& engine) {
  GeneratedContent<Json> fallback{fallback_panels(), false};
  if (is_blank(engine.model)) return fallback;

  const auto answer = ollama_chat_json(generator::chat_request(
      engine, storyboard_prompt(document), kTemperature, kTokenLimit, storyboard_schema()));
  if (!answer.ok()) return fallback;
  const Json* panels = find_key(*answer, "panels");
  // Eight panels are discarded whole in favour of the fallback, never topped up from it; with
  // twelve, the last three are dropped.
  if (panels == nullptr || !panels->is_array() || panels->size() < kPanelCount) return fallback;

  // Only the count is checked: the items are kept exactly as the model gave them.
  Json first_nine = Json::array();
  for (std::size_t i = 0; i < kPanelCount; ++i) first_nine.push_back((*panels)[i]);
  return {std::move(first_nine), true};
}

}  // namespace ondrel
