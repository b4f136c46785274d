// The report gate, the readers and the evidence the model writes from.

#include "workflow/project_report.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "workflow/report_fixtures.hpp"

namespace ondrel::test {
namespace {

// Calls the gate, the readers, the evidence builder and the generator directly, with no server in
// between. Documents start from confirmed_steps() or report_workshop(), and with_step takes its
// array by value, so a case changes one step without touching the others. The evidence builder
// receives the basics as an argument, so those tests read them from the same document first. The
// generator tests go from the closed gate to the choice between template and model, where a
// scripted HTTP service counts the chat calls.
Json with_step(Json steps, std::size_t index, Json step) {
  steps[index] = std::move(step);
  return steps;
}

TEST(ReportGate, OpensOnlyWhenStepsZeroToFiveAreConfirmedWithTrue) {
  Json seven = confirmed_steps();
  seven.push_back(Json{{"confirmed", false}});
  Json five = confirmed_steps();
  // Removes the element at index 5, which leaves steps 0 to 4, all confirmed, so only the length
  // can close the gate.
  five.erase(5);

  struct Case {
    const char* name;
    Json document;
    bool open;
  };
  // Each closed case breaks one condition and leaves the rest intact. The text "true" and the
  // number 1 show that the gate compares with the JSON value true and does not convert other
  // types.
  const Case cases[] = {
      {"six confirmed steps", {{"steps", confirmed_steps()}}, true},
      {"a seventh step is not looked at", {{"steps", seven}}, true},
      {"only five steps", {{"steps", five}}, false},
      {"step 5 not confirmed",
       {{"steps", with_step(confirmed_steps(), 5, {{"confirmed", false}})}},
       false},
      {"confirmed as the text true",
       {{"steps", with_step(confirmed_steps(), 3, {{"confirmed", "true"}})}},
       false},
      {"confirmed as the number 1",
       {{"steps", with_step(confirmed_steps(), 0, {{"confirmed", 1}})}},
       false},
      {"confirmed missing", {{"steps", with_step(confirmed_steps(), 2, Json::object())}}, false},
      {"a step that is not an object", {{"steps", with_step(confirmed_steps(), 1, true)}}, false},
      {"steps not an array", {{"steps", {{"0", {{"confirmed", true}}}}}}, false},
      {"no steps", Json::object(), false},
      {"the document is an array", Json::array({Json{{"steps", confirmed_steps()}}}), false},
  };
  // The cases share one assertion, so the name is what tells a failing case from the rest.
  for (const Case& c : cases) EXPECT_EQ(report_gate_open(c.document), c.open) << c.name;
}

TEST(ReportReaders, TakeTextsAsStoredAndDefaultOtherwise) {
  // One step only, holding a text with blanks around it and a number. The facts cover an empty
  // text, a filled one and a null.
  const Json document = {
      {"steps", Json::array({Json{{"fields", {{"目标用户", "  学生 "}, {"人数", 3}}}}})},
      {"report", {{"facts", {{"2.1", ""}, {"4.6", "试点中"}, {"5.2", nullptr}}}}},
  };
  // The blanks around the value survive, because the reader does not trim.
  EXPECT_EQ(workshop_field_text(document, 0, "目标用户"), "  学生 ");
  EXPECT_EQ(workshop_field_text(document, 0, "人数"), "");
  EXPECT_EQ(workshop_field_text(document, 0, "具体场景"), "");
  // Index 4 lies past the single stored step and has to read as empty instead of failing.
  EXPECT_EQ(workshop_field_text(document, 4, "目标用户"), "");
  // A stored empty text counts as an answer. Only a fact that is missing or not a text, like the
  // null under "5.2", reads as 待补.
  EXPECT_EQ(report_fact_text(document, "2.1"), "");
  EXPECT_EQ(report_fact_text(document, "4.6"), "试点中");
  EXPECT_EQ(report_fact_text(document, "5.2"), "待补");
  EXPECT_EQ(report_fact_text(Json::object(), "2.1"), "待补");

  // The numeric title falls back to the default, while blanks in the team name and the empty
  // members text are kept. The empty object in the middle puts `hmwChoice` at index 2, where its
  // null reads as an empty text.
  const ReportBasics basics = read_report_basics(Json{
      {"title", 12},
      {"teamName", " 队 "},
      {"members", ""},
      {"steps",
       Json::array({Json{{"chosen", "命题"}}, Json::object(), Json{{"hmwChoice", nullptr}}})}});
  EXPECT_EQ(basics.title, "设计思维工作坊");
  EXPECT_EQ(basics.team_name, " 队 ");
  EXPECT_EQ(basics.members, "");
  EXPECT_EQ(basics.chosen, "命题");
  EXPECT_EQ(basics.hmw_choice, "");
}

TEST(ReportEvidence, HoldsTheTwentySevenKeysInCodePointOrder) {
  // The fixture counts 2 + 3 photos (step 3's `boardPhotos` is not an array)
  // and has summaries of 130 characters, of 120 emoji, an empty one, one
  // missing, one that is a number and a log that is not an object.
  const Json document = report_workshop();
  const Json evidence = build_report_evidence(document, read_report_basics(document));
  EXPECT_EQ(evidence.size(), 27u);
  // Comparing the serialized text makes key order and layout part of the check, not just the
  // values.
  EXPECT_EQ(to_pretty_json(evidence), expected_report_evidence());
}

TEST(ReportEvidence, CountsPhotosAndSummariesOfTheSixStepsOnly) {
  Json steps = confirmed_steps();
  // One photo here against two in the seventh step: the expected count is 1, and 3 would mean that
  // the extra step was included.
  steps[1]["boardPhotos"] = Json::array({Json::object()});
  steps[1]["activityLogs"] =
      Json::array({Json{{"summary", "第一次"}}, Json{{"summary", "第二次"}}});
  Json seventh = {{"boardPhotos", Json::array({Json::object(), Json::object()})},
                  {"activityLogs", Json::array({Json{{"summary", "多余"}}})}};
  steps.push_back(seventh);
  const Json document = {{"steps", steps}};
  Json evidence = build_report_evidence(document, read_report_basics(document));
  EXPECT_EQ(evidence["线下白板与便利贴照片数"], 1);
  // The label is the step index plus one, padded to two digits, so index 1 becomes 第02步. Each log
  // gives its own entry, in stored order.
  EXPECT_EQ(evidence["线下小组讨论录音摘要"], Json::array({"第02步：第一次", "第02步：第二次"}));
  EXPECT_EQ(evidence["项目名称"], "设计思维工作坊");
  // This document has no `report`, so the division of work reads as pending.
  EXPECT_EQ(evidence["团队分工"], "待补");

  const Json bare = {{"steps", confirmed_steps()}};
  // Without any logs the key is still present and holds an empty array, not null.
  EXPECT_EQ(build_report_evidence(bare, read_report_basics(bare))["线下小组讨论录音摘要"],
            Json::array());
}

TEST(ProjectReport, AClosedGateYieldsTheGenerationMessage) {
  const Json document = {{"steps", with_step(confirmed_steps(), 5, {{"confirmed", false}})}};
  // The model is switched on and named here, so the refusal can come only from step 5.
  const auto report = generate_project_report(document, true, "qwen3.5:4b", 1);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "请先完成并确认前六步，再生成项目报告。");
}

TEST(ProjectReport, WithoutAModelTheTemplateIsTheReport) {
  // A model that would answer an acceptable report, so a call made by
  // mistake shows in the flag as well as in the count.
  FakeHttpService ollama;
  ollama.on("POST", "/api/chat", chat_reply("一、项目背景……六、团队反思"));
  const Json document = report_workshop();
  // Three ways to end up without a model: the flag off despite a usable name, the flag on with a
  // name of one space and one ideographic space, and the flag on with an empty name.
  for (const auto& [use_model, model] :
       {std::pair{false, "qwen3.5:4b"}, std::pair{true, " \u3000"}, std::pair{true, ""}}) {
    const auto report = generate_project_report(document, use_model, model, ollama.port());
    // Has to stop the test on failure, because the next lines dereference the result.
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->content, expected_report_markdown());
    EXPECT_FALSE(report->ai_powered);
  }
  // Checked after the loop, so the zero covers all three combinations.
  EXPECT_EQ(ollama.count("POST", "/api/chat"), 0u);

  // The same fake answers once the model is on and named.
  const auto asked = generate_project_report(document, true, "qwen3.5:4b", ollama.port());
  ASSERT_TRUE(asked.ok());
  EXPECT_TRUE(asked->ai_powered);
  EXPECT_EQ(asked->content, "一、项目背景……六、团队反思");
  EXPECT_EQ(ollama.count("POST", "/api/chat"), 1u);
}

}  // namespace
}  // namespace ondrel::test
