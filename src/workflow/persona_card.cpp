#include "workflow/persona_card.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// Defaults of the texts read from the document.
constexpr std::string_view kDefaultTargetUser = "典型用户";
constexpr std::string_view kDefaultCoreNeed = "高效完成关键任务";
constexpr std::string_view kDefaultProblem = "关键信息分散";

constexpr std::string_view kJobTitleKey = "职位";
constexpr std::string_view kIndustryKey = "行业";
constexpr std::string_view kRegionKey = "区域";
constexpr std::string_view kDescriptionKey = "用户描述";
// The six boards, in the order the schema requires them.
constexpr std::string_view kBoardKeys[] = {
    kDescriptionKey, "目标和需求", "行为与偏好", "痛点和挑战", "动机", "影响因素",
};

constexpr std::string_view kFallbackIndustry = "工作坊研究场景";
constexpr std::string_view kFallbackRegion = "调研现场";

// The fixed items of the fallback boards; the items built from the document
// stand in front of them (fallback_card).
constexpr std::string_view kCoreNeedNote = "关注：{}";
constexpr std::string_view kFocusNote = "侧重：{}";
// Each tail is sized so that the fallback board ends up with six items, the number the prompt asks
// for: three built items and three here, one and five for goals and pains, none and six for the
// rest. An item added in fallback_card needs one removed here.
constexpr std::string_view kDescriptionTail[] = {"依赖现场协作确认", "面临时间资源约束",
                                                 "待补充访谈特征"};
constexpr std::string_view kGoalsTail[] = {"提前识别风险变化", "减少反复沟通成本",
                                           "获得清晰决策依据", "明确责任确认路径",
                                           "保留可追溯记录"};
constexpr std::string_view kBehaviour[] = {"先查看现状与记录", "按轻重缓急排序", "异常优先找关键人",
                                           "偏好直观可视呈现", "重视交接清晰",   "待补充更多观察"};
constexpr std::string_view kPainTail[] = {"突发变化判断紧", "沟通口径不一致", "缺少明确确认依据",
                                          "交接环节易遗漏", "临时调整影响交付"};
constexpr std::string_view kMotivation[] = {"保障核心任务完成", "减少失误与返工",
                                            "提升团队协作效率", "降低应急压力",
                                            "让决策有据可依",   "改善日常体验"};
constexpr std::string_view kInfluences[] = {"可用资源与窗口", "任务截止时间", "信息更新时效",
                                            "团队分工权限",   "现场突发状况", "现有工具流程"};

constexpr std::string_view kPrompt[] = {
    "请根据以下调研证据生成用户画像卡 6 个便签板块（每板块 6 条，每条 4-12 字）及职位、行业、区域：",
    "- 画像侧重点：{}",
    "- 目标用户：{}",
    "- 核心需求：{}",
    "- 遇到的问题：{}",
    "- 访谈原话：{}",
};

constexpr float kTemperature = 0.35f;
constexpr int kTokenLimit = 900;
// The model's card is taken once its description board holds this many items.
constexpr std::size_t kMinimumDescriptionItems = 3;

// The texts shared by the fixed card and the prompt. The quote goes into the prompt alone, and the
// interviewee into the fixed card alone, as its job title.
struct PersonaEvidence {
  std::string target_user;
  std::string core_need;
  std::string problem;
  std::string interviewee;
  std::string quote;
};

PersonaEvidence read_evidence(const Json& document) {
  const auto field = [&](std::size_t step, std::string_view label, std::string_view fallback) {
    return workshop_field_text(document, step, label, fallback);
  };
  // Step 2's own key decides, even when its value is not text.
  const bool step2_names_user =
      find_path(document, {"steps", step_index::kDefine, "fields", field::kTargetUser}) != nullptr;

  PersonaEvidence evidence;
  evidence.target_user = field(step2_names_user ? step_index::kDefine : step_index::kProblem,
                               field::kTargetUser, kDefaultTargetUser);
  evidence.core_need = field(step_index::kDefine, field::kCoreNeed, kDefaultCoreNeed);
  evidence.problem = field(step_index::kProblem, field::kProblem, kDefaultProblem);
  evidence.interviewee = field(step_index::kInterview, field::kInterviewee, evidence.target_user);
  evidence.quote = field(step_index::kInterview, field::kQuote, "");
  return evidence;
}

// N is deduced from the array, so tails of three, five and six items need no size argument. The
// head is taken by value, extended in place and then moved into the result.
template <std::size_t N>
Json board(std::vector<std::string> head, const std::string_view (&tail)[N]) {
  for (const std::string_view item : tail) head.emplace_back(item);
  return Json(std::move(head));
}

// Boards are matched to kBoardKeys by index: 0 is the description, 3 the pain points. Reordering
// the keys without this function would put notes under the wrong heading.
Json fallback_card(std::string_view focus, const PersonaEvidence& evidence) {
  return Json{
      {kJobTitleKey, evidence.interviewee},
      {kIndustryKey, kFallbackIndustry},
      {kRegionKey, kFallbackRegion},
      {kBoardKeys[0],
       board({evidence.target_user, fill_template(kCoreNeedNote, {evidence.core_need}),
              fill_template(kFocusNote, {focus})},
             kDescriptionTail)},
      {kBoardKeys[1], board({evidence.core_need}, kGoalsTail)},
      {kBoardKeys[2], board({}, kBehaviour)},
      {kBoardKeys[3], board({evidence.problem}, kPainTail)},
      {kBoardKeys[4], board({}, kMotivation)},
      {kBoardKeys[5], board({}, kInfluences)},
  };
}

// Three texts and six lists, nine properties in all and each of them required, under the same key
// constants as the fixed card.
Json card_schema() {
  std::vector<std::pair<std::string, Json>> properties = {
      {std::string(kJobTitleKey), generator::text_schema()},
      {std::string(kIndustryKey), generator::text_schema()},
      {std::string(kRegionKey), generator::text_schema()},
  };
  for (const std::string_view key : kBoardKeys) {
    properties.emplace_back(std::string(key), generator::text_list_schema());
  }
  return generator::object_schema(properties);
}

std::string card_prompt(std::string_view focus, const PersonaEvidence& evidence) {
  // Six lists for the six prompt lines; the empty first one keeps the intro line from taking the
  // focus.
  return generator::fill_prompt(kPrompt, {{},
                                          {focus},
                                          {evidence.target_user},
                                          {evidence.core_need},
                                          {evidence.problem},
                                          {evidence.quote}});
}

}  // namespace

GeneratedContent<Json> generate_persona_card(std::string_view focus, const Json& document,
                                             const EngineSettings& engine) {
  const PersonaEvidence evidence = read_evidence(document);
  GeneratedContent<Json> fallback{fallback_card(focus, evidence), false};
  if (is_blank(engine.model)) return fallback;

  auto answer = ollama_chat_json(generator::chat_request(engine, card_prompt(focus, evidence),
                                                         kTemperature, kTokenLimit, card_schema()));
  if (!answer.ok()) return fallback;
  // The description board is the one the card cannot do without; the rest of
  // the model's card is kept as it stands.
  const Json* description = find_key(*answer, kDescriptionKey);
  // The prompt asks for six items, but three are enough: a board of two, a missing key or a plain
  // text gives the fixed card. The size counts the list's items without looking at their content.
  if (description == nullptr || !description->is_array() ||
      description->size() < kMinimumDescriptionItems) {
    return fallback;
  }
  // Moves the card out of the answer. description points into it, so it must not be used after
  // this.
  return {std::move(answer).value(), true};
}

}  // namespace ondrel
