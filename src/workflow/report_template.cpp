#include "workflow/report_template.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// The model's prompt asks for this same first line, so keep the two alike if the title changes.
constexpr std::string_view kReportTitleLine = "# 学生设计思维项目报告";

// Every value the report shows, read once from the workshop.
struct ReportValues {
  // The strings are owned here because fill_section works on views of them. The object must
  // therefore outlive the filling, which fill_report_template ensures by holding it until the text
  // is complete.
  std::string team_name, title, chosen, hmw_choice, members_line;
  std::string target_user, scene, problem;                              // step 0
  std::string interviewee, quote, situation;                            // step 1
  std::string expected_result, core_obstacle, core_need, persona_name;  // step 2
  std::string idea, usage;                                              // step 3
  std::string prototype_use, picture_note;                              // step 4
  std::string test_goal, feedback, improvement;                         // step 5
  std::string division_of_work, implementation, evidence_of_effect;     // report facts
};

using Value = std::string ReportValues::*;
using V = ReportValues;
// Section 1.1 uses all six. A section with seven values does not compile until this is raised.
constexpr std::size_t kMostValuesInASection = 6;

// One section of the report: its text, and beside it the values of its places
// in their order. `chapter` is set on the first section of each chapter.
struct TemplateSection {
  std::string_view chapter;
  std::string_view heading;
  std::string_view body;
  std::array<Value, kMostValuesInASection> values{};  // the unused ones null
};

// clang-format off
constexpr std::array<TemplateSection, 24> kTemplateSections = {{
    {"## 一、项目背景", "### 1.1 项目缘起与选题动机",
     "本轮工作坊（{} · {}）聚焦命题「{}」，针对{}在{}中面临的「{}」展开实地研究。",
     {&V::team_name, &V::title, &V::chosen, &V::target_user, &V::scene, &V::problem}},
    {"", "### 1.2 项目目标与预期价值",
     "项目致力于帮助{}实现「{}」，围绕「{}」形成可验证的设计原型。",
     {&V::target_user, &V::expected_result, &V::idea}},
    {"", "### 1.3 项目范围、周期与资源条件",
     "本轮依托Orlanvale（Powered by Quillory）ONDREL 七步工作坊模板完成从共情到测试的完整闭环。"},
    {"## 二、团队介绍", "### 2.1 团队成员与专业背景", "{}", {&V::members_line}},
    {"", "### 2.2 成员分工与优势互补", "{}", {&V::division_of_work}},
    {"", "### 2.3 团队协作方式与决策机制",
     "小组采用独立发散、白板便利贴聚类与民主投票的方式共同确认每一步产物。"},
    {"## 三、用户与问题", "### 3.1 目标用户与典型使用场景", "目标用户为{}，典型场景发生在「{}」。",
     {&V::target_user, &V::scene}},
    {"", "### 3.2 用户面临的困难与现有应对方式", "主要困难是「{}」，核心阻碍为「{}」。",
     {&V::problem, &V::core_obstacle}},
    {"", "### 3.3 调研证据与核心需求",
     "针对「{}」的共情访谈记录到关键原话：「{}」（当时情境：{}），提炼核心需求为：{}。",
     {&V::interviewee, &V::quote, &V::situation, &V::core_need}},
    {"", "### 3.4 核心设计问题与成功标准", "本轮确认 HMW：{}。验证目标：{}。",
     {&V::hmw_choice, &V::test_goal}},
    {"## 四、项目过程", "### 4.1 共情：通过访谈与观察了解用户经历",
     "拟定主要问题与扩展问题两栏访谈提纲，采集真实原话与现场情境形成人物发现卡（2-2）。"},
    {"", "### 4.2 定义：从调研发现中提炼设计挑战",
     "构建用户画像「{}」，收敛出开放式 HMW 问题定义卡（3-2）。",
     {&V::persona_name}},
    {"", "### 4.3 构思：提出备选方案并说明取舍依据",
     "通过 Crazy 8s 速写与 SCAMPER 深化，小组投票选定方案：「{}」，使用过程：{}。",
     {&V::idea, &V::usage}},
    {"", "### 4.4 原型：将关键想法转化为可体验的样稿或模型",
     "原型用途：「{}」；展示图说明：「{}」。",
     {&V::prototype_use, &V::picture_note}},
    {"", "### 4.5 测试：观察用户表现，根据反馈修改并复测",
     "围绕测试目标「{}」收集现场反馈：「{}」，确定本轮优先改进项：「{}」。",
     {&V::test_goal, &V::feedback, &V::improvement}},
    {"", "### 4.6 实施：在真实场景中试点与交付", "{}", {&V::implementation}},
    {"## 五、成果与影响", "### 5.1 最终设计成果与使用方式",
     "本轮形成 10 份结构化 ONDREL 卡片（1-1 至 6-3），最终方案为「{}」。",
     {&V::idea}},
    {"", "### 5.2 目标达成情况与成效证据", "{}", {&V::evidence_of_effect}},
    {"", "### 5.3 对用户及相关参与者的实际影响",
     "方案预期可帮助{}在{}中显著改善体验，实际成效待下一轮复测继续取证。",
     {&V::target_user, &V::scene}},
    {"", "### 5.4 成果的适用范围与延续条件",
     "适用于具备相似用户场景的试点环境，延续运行需明确数据口径与协作机制。"},
    {"## 六、团队反思", "### 6.1 关键转折与团队认知的变化",
     "从表层现象深入到「{}」，团队对真实痛点的理解更加精准。",
     {&V::core_obstacle}},
    {"", "### 6.2 团队协作中的收获与不足",
     "七步逐项确认机制保证了证据链完整，后续可扩大真实访谈与现场复测样本。"},
    {"", "### 6.3 成员个人贡献与能力成长", "待团队成员结合个人负责环节补录成长反思。"},
    {"", "### 6.4 再做一次时会保留的方法与改进的做法",
     "保留独立速写、SCAMPER 追问与四格反馈法，下一轮优先落实：「{}」。",
     {&V::improvement}},
}};
// clang-format on

constexpr std::size_t value_count(const TemplateSection& section) {
  // Counting stops at the first null, so values must be listed from the front without gaps. The
  // size test comes first because a full section, such as 1.1, has no null to stop at.
  std::size_t count = 0;
  while (count < section.values.size() && section.values[count] != nullptr) ++count;
  return count;
}

constexpr std::size_t place_count(std::string_view body) {
  std::size_t count = 0;
  // Each search resumes two bytes after the last match, past the whole "{}", so no place is
  // counted twice. The body of section 3.3 gives 4.
  for (std::size_t at = body.find("{}"); at != std::string_view::npos;
       at = body.find("{}", at + 2)) {
    ++count;
  }
  return count;
}

// Every place of a section has its value and every value its place.
constexpr bool places_match_values() {
  // Dropping &V::idea from section 1.2 would leave three places and two values and give false.
  // Swapping two of its values would still compare 3 with 3, so check the order by eye.
  for (const TemplateSection& section : kTemplateSections) {
    if (place_count(section.body) != value_count(section)) return false;
  }
  return true;
}
// fill_section relies on this to pass as many texts as the body has places. An array size above
// the number of listed sections would still pass, since an empty section has 0 of each, and would
// add blank lines to the report.
static_assert(places_match_values());

ReportValues read_report_values(const Json& document, const ReportBasics& basics) {
  const auto field = [&](const StepField& read) {
    return workshop_field_text(document, read.step, read.label);
  };
  ReportValues v;
  v.team_name = basics.team_name;
  v.title = basics.title;
  v.chosen = basics.chosen;
  v.hmw_choice = basics.hmw_choice;
  v.target_user = field(report_field::kTargetUser);
  v.scene = field(report_field::kScene);
  v.problem = field(report_field::kProblem);
  v.interviewee = field(report_field::kInterviewee);
  v.quote = field(report_field::kQuote);
  v.situation = field(report_field::kQuoteContext);
  v.expected_result = field(report_field::kDesiredOutcome);
  v.core_obstacle = field(report_field::kCoreBarrier);
  v.core_need = field(report_field::kCoreNeed);
  v.persona_name = field(report_field::kPersonaName);
  v.idea = field(report_field::kIdeaLine);
  v.usage = field(report_field::kUsageFlow);
  v.prototype_use = field(report_field::kPrototypePurpose);
  v.picture_note = field(report_field::kImageCaption);
  v.test_goal = field(report_field::kTestGoal);
  v.feedback = field(report_field::kFieldFeedback);
  v.improvement = field(report_field::kImprovement);
  v.division_of_work = report_fact_text(document, report_fact::kDivisionOfWork);
  v.implementation = report_fact_text(document, report_fact::kImplementation);
  v.evidence_of_effect = report_fact_text(document, report_fact::kEvidenceOfEffect);
  // Without members the division of work stands in section 2.1 as well.
  v.members_line =
      basics.members.empty() ? v.division_of_work : fill_template("小组成员：{}", {basics.members});
  return v;
}

// A section's body filled in one pass: what a value brings in is never scanned.
std::string fill_section(const TemplateSection& section, const ReportValues& values) {
  std::array<std::string_view, kMostValuesInASection> texts{};
  const std::size_t count = value_count(section);
  // Each entry picks a member of `values`. For section 2.1 the count is 1 and texts[0] views
  // members_line.
  for (std::size_t i = 0; i < count; ++i) texts[i] = values.*section.values[i];
  // The span is cut to the count so that the unused empty views are not passed on. Section 2.3 has
  // no places and gets an empty span.
  return fill_template(section.body, std::span<const std::string_view>(texts.data(), count));
}

}  // namespace

std::string fill_report_template(const Json& document, const ReportBasics& basics) {
  const ReportValues values = read_report_values(document, basics);
  std::string text(kReportTitleLine);
  for (const TemplateSection& section : kTemplateSections) {
    // The gap goes in front of each section, so the report ends with the last body and no newline.
    // Section 1.1 adds a blank line, its chapter, another blank line, the heading and the body;
    // section 1.2 has an empty chapter and goes straight to its heading.
    text += "\n\n";
    if (!section.chapter.empty()) {
      text += section.chapter;
      text += "\n\n";
    }
    text += section.heading;
    text += '\n';
    text += fill_section(section, values);
  }
  return text;
}

}  // namespace ondrel
