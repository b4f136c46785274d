// The fixed project report, filled from the workshop without a model.

#include "workflow/report_template.hpp"

#include <gtest/gtest.h>

#include "workflow/project_report.hpp"
#include "workflow/report_fixtures.hpp"

namespace ondrel::test {
namespace {

std::string fill(const Json& document) {
  return fill_report_template(document, read_report_basics(document));
}

// The heading of a section followed by its body line and what comes after.
std::string section(std::string_view heading, std::string_view body) {
  return std::string(heading) + "\n" + std::string(body) + "\n";
}

TEST(ReportTemplate, FillsEverySlotOfTheWholeReport) {
  // The fixture holds a members text, an empty fact "4.6", no fact "5.2", a
  // value with a line feed and a value holding "{}", which stays as it is.
  EXPECT_EQ(fill(report_workshop()), expected_report_markdown());
}

TEST(ReportTemplate, AnEmptyWorkshopLeavesEveryPlaceEmptyAndTheFactsPending) {
  const Json document = {{"title", "第 3 轮"}, {"steps", confirmed_steps()}};
  const std::string text = fill(document);

  EXPECT_TRUE(text.starts_with(
      "# 学生设计思维项目报告\n\n## 一、项目背景\n\n"
      "### 1.1 项目缘起与选题动机\n"
      "本轮工作坊（ · 第 3 轮）聚焦命题「」，针对在中面临的「」展开实地研究。\n\n"))
      << text;
  EXPECT_NE(text.find(section("### 2.1 团队成员与专业背景", "待补")), std::string::npos);
  EXPECT_NE(text.find(section("### 2.2 成员分工与优势互补", "待补")), std::string::npos);
  EXPECT_NE(
      text.find(section("### 3.1 目标用户与典型使用场景", "目标用户为，典型场景发生在「」。")),
      std::string::npos);
  EXPECT_NE(text.find(section("### 3.4 核心设计问题与成功标准", "本轮确认 HMW：。验证目标：。")),
            std::string::npos);
  EXPECT_NE(text.find(section("### 4.6 实施：在真实场景中试点与交付", "待补")), std::string::npos);
  EXPECT_NE(text.find(section("### 5.2 目标达成情况与成效证据", "待补")), std::string::npos);
  EXPECT_TRUE(text.ends_with("下一轮优先落实：「」。")) << text;

  // The same layout as the full report: 24 sections, one body line each.
  std::size_t headings = 0;
  for (std::size_t at = text.find("\n### "); at != std::string::npos;
       at = text.find("\n### ", at + 1)) {
    ++headings;
  }
  EXPECT_EQ(headings, 24u);
}

TEST(ReportTemplate, MembersAndTheDivisionOfWorkFillTheTeamSections) {
  struct Case {
    const char* name;
    Json members;  // null: no `members` key
    Json facts;
    std::string section_2_1;
    std::string section_2_2;
  };
  const Case cases[] = {
      {"two names", "李明 王芳", Json::object(), "小组成员：李明 王芳", "待补"},
      {"a blank members text still counts", " ", {{"2.1", "分工"}}, "小组成员： ", "分工"},
      {"no members: the division of work twice", nullptr, {{"2.1", "分工"}}, "分工", "分工"},
      {"members not a text", 7, {{"2.1", "分工"}}, "分工", "分工"},
      {"an empty division of work stays empty", "", {{"2.1", ""}}, "", ""},
      {"a division of work that is not a text", "", {{"2.1", 21}}, "待补", "待补"},
  };
  for (const Case& c : cases) {
    Json document = {{"steps", confirmed_steps()}, {"report", {{"facts", c.facts}}}};
    if (!c.members.is_null()) document["members"] = c.members;
    const std::string text = fill(document);
    EXPECT_NE(text.find(section("### 2.1 团队成员与专业背景", c.section_2_1) + "\n### 2.2"),
              std::string::npos)
        << c.name << "\n"
        << text;
    EXPECT_NE(text.find(section("### 2.2 成员分工与优势互补", c.section_2_2) + "\n### 2.3"),
              std::string::npos)
        << c.name << "\n"
        << text;
  }
}

TEST(ReportTemplate, ATitleThatIsNotTextReadsAsTheDefaultTitle) {
  for (const Json& title : {Json(nullptr), Json(42), Json::array({"标题"})}) {
    Json document = {{"steps", confirmed_steps()}, {"teamName", "小组"}};
    if (!title.is_null()) document["title"] = title;
    EXPECT_NE(fill(document).find("本轮工作坊（小组 · 设计思维工作坊）"), std::string::npos)
        << title;
  }
  // A stored empty title stays empty.
  const Json empty_title = {{"steps", confirmed_steps()}, {"title", ""}};
  EXPECT_NE(fill(empty_title).find("本轮工作坊（ · ）"), std::string::npos);
}

}  // namespace
}  // namespace ondrel::test
