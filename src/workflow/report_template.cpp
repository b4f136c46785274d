#include "workflow/report_template.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kReportTitleLine = "# 学生设计思维项目报告";

// One section of the report; `chapter` is set on the first section of each
// chapter. A body of only "{}" is a section whose whole text is one value.
struct TemplateSection {
  std::string_view chapter;
  std::string_view heading;
  std::string_view body;
};

constexpr std::array<TemplateSection, 24> kTemplateSections = {{
    {"## 一、项目背景", "### 1.1 项目缘起与选题动机",
     "本轮工作坊（{} · {}）聚焦命题「{}」，针对{}在{}中面临的「{}」展开实地研究。"},
    {"", "### 1.2 项目目标与预期价值",
     "项目致力于帮助{}实现「{}」，围绕「{}」形成可验证的设计原型。"},
    {"", "### 1.3 项目范围、周期与资源条件",
     "本轮依托Orlanvale（Powered by Quillory）ONDREL 七步工作坊模板完成从共情到测试的完整闭环。"},
    {"## 二、团队介绍", "### 2.1 团队成员与专业背景", "{}"},
    {"", "### 2.2 成员分工与优势互补", "{}"},
    {"", "### 2.3 团队协作方式与决策机制",
     "小组采用独立发散、白板便利贴聚类与民主投票的方式共同确认每一步产物。"},
    {"## 三、用户与问题", "### 3.1 目标用户与典型使用场景", "目标用户为{}，典型场景发生在「{}」。"},
    {"", "### 3.2 用户面临的困难与现有应对方式", "主要困难是「{}」，核心阻碍为「{}」。"},
    {"", "### 3.3 调研证据与核心需求",
     "针对「{}」的共情访谈记录到关键原话：「{}」（当时情境：{}），提炼核心需求为：{}。"},
    {"", "### 3.4 核心设计问题与成功标准", "本轮确认 HMW：{}。验证目标：{}。"},
    {"## 四、项目过程", "### 4.1 共情：通过访谈与观察了解用户经历",
     "拟定主要问题与扩展问题两栏访谈提纲，采集真实原话与现场情境形成人物发现卡（2-2）。"},
    {"", "### 4.2 定义：从调研发现中提炼设计挑战",
     "构建用户画像「{}」，收敛出开放式 HMW 问题定义卡（3-2）。"},
    {"", "### 4.3 构思：提出备选方案并说明取舍依据",
     "通过 Crazy 8s 速写与 SCAMPER 深化，小组投票选定方案：「{}」，使用过程：{}。"},
    {"", "### 4.4 原型：将关键想法转化为可体验的样稿或模型",
     "原型用途：「{}」；展示图说明：「{}」。"},
    {"", "### 4.5 测试：观察用户表现，根据反馈修改并复测",
     "围绕测试目标「{}」收集现场反馈：「{}」，确定本轮优先改进项：「{}」。"},
    {"", "### 4.6 实施：在真实场景中试点与交付", "{}"},
    {"## 五、成果与影响", "### 5.1 最终设计成果与使用方式",
     "本轮形成 10 份结构化 ONDREL 卡片（1-1 至 6-3），最终方案为「{}」。"},
    {"", "### 5.2 目标达成情况与成效证据", "{}"},
    {"", "### 5.3 对用户及相关参与者的实际影响",
     "方案预期可帮助{}在{}中显著改善体验，实际成效待下一轮复测继续取证。"},
    {"", "### 5.4 成果的适用范围与延续条件",
     "适用于具备相似用户场景的试点环境，延续运行需明确数据口径与协作机制。"},
    {"## 六、团队反思", "### 6.1 关键转折与团队认知的变化",
     "从表层现象深入到「{}」，团队对真实痛点的理解更加精准。"},
    {"", "### 6.2 团队协作中的收获与不足",
     "七步逐项确认机制保证了证据链完整，后续可扩大真实访谈与现场复测样本。"},
    {"", "### 6.3 成员个人贡献与能力成长", "待团队成员结合个人负责环节补录成长反思。"},
    {"", "### 6.4 再做一次时会保留的方法与改进的做法",
     "保留独立速写、SCAMPER 追问与四格反馈法，下一轮优先落实：「{}」。"},
}};

// The whole report with its 36 places still open, so that one fill inserts
// every value and never rescans what a value brought in.
const std::string& report_pattern() {
  static const std::string pattern = [] {
    std::string text(kReportTitleLine);
    for (const TemplateSection& section : kTemplateSections) {
      text += "\n\n";
      if (!section.chapter.empty()) {
        text += section.chapter;
        text += "\n\n";
      }
      text += section.heading;
      text += '\n';
      text += section.body;
    }
    return text;
  }();
  return pattern;
}

}  // namespace

std::string fill_report_template(const Json& document, const ReportBasics& basics) {
  const auto field = [&](std::size_t step, std::string_view label) {
    return workshop_field_text(document, step, label);
  };
  const std::string target_user = field(0, "目标用户");
  const std::string scene = field(0, "具体场景");
  const std::string problem = field(0, "遇到的问题");
  const std::string interviewee = field(1, "访谈对象");
  const std::string quote = field(1, "一句原话");
  const std::string situation = field(1, "当时情境");
  const std::string expected_result = field(2, "期望结果");
  const std::string core_obstacle = field(2, "核心阻碍");
  const std::string core_need = field(2, "核心需求");
  const std::string persona_name = field(2, "画像名称");
  const std::string idea = field(3, "一句话点子");
  const std::string usage = field(3, "使用过程");
  const std::string prototype_use = field(4, "原型用途");
  const std::string picture_note = field(4, "展示图说明");
  const std::string test_goal = field(5, "测试目标");
  const std::string feedback = field(5, "现场反馈");
  const std::string improvement = field(5, "本轮改进");
  const std::string division_of_work = report_fact_text(document, "2.1");
  const std::string implementation = report_fact_text(document, "4.6");
  const std::string evidence_of_effect = report_fact_text(document, "5.2");
  // Without members the division of work stands in section 2.1 as well.
  const std::string members_line =
      basics.members.empty() ? division_of_work : fill_template("小组成员：{}", {basics.members});

  // One value per place, in the order of the places; a comment names the section.
  // clang-format off
  return fill_template(report_pattern(), {
      basics.team_name, basics.title, basics.chosen, target_user, scene, problem,  // 1.1
      target_user, expected_result, idea,                                          // 1.2
      members_line,                                                                // 2.1
      division_of_work,                                                            // 2.2
      target_user, scene,                                                          // 3.1
      problem, core_obstacle,                                                      // 3.2
      interviewee, quote, situation, core_need,                                    // 3.3
      basics.hmw_choice, test_goal,                                                // 3.4
      persona_name,                                                                // 4.2
      idea, usage,                                                                 // 4.3
      prototype_use, picture_note,                                                 // 4.4
      test_goal, feedback, improvement,                                            // 4.5
      implementation,                                                              // 4.6
      idea,                                                                        // 5.1
      evidence_of_effect,                                                          // 5.2
      target_user, scene,                                                          // 5.3
      core_obstacle,                                                               // 6.1
      improvement,                                                                 // 6.4
  });
  // clang-format on
}

}  // namespace ondrel
