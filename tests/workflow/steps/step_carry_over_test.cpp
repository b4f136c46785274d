// Carrying values into later steps and withdrawing later confirmations.

#include "workflow/steps/step_carry_over.hpp"

#include <gtest/gtest.h>

#include "store/workshop_document.hpp"

namespace ondrel::test {
namespace {

Json fresh_workshop() { return new_workshop_document("测试", "", ""); }

Json with_problem_step(bool confirmed, Json fields) {
  Json document = fresh_workshop();
  document["steps"][0]["confirmed"] = confirmed;
  document["steps"][0]["fields"] = std::move(fields);
  return document;
}

TEST(PrefillStepFields, StepTwoTakesConfirmedStepZeroTextsUntrimmed) {
  struct Case {
    const char* name;
    Json document;
    Json expected_fields;  // of step 2 afterwards
  };
  Json target_holds_empty = with_problem_step(true, {{"目标用户", "护士"}, {"具体场景", "夜班"}});
  target_holds_empty["steps"][2]["fields"] = {{"目标用户", ""}, {"具体场景", nullptr}};
  Json fields_null = with_problem_step(true, {{"目标用户", "护士"}});
  fields_null["steps"][2]["fields"] = nullptr;
  Json confirmed_as_text = with_problem_step(false, {{"目标用户", "护士"}});
  confirmed_as_text["steps"][0]["confirmed"] = "true";

  const Case cases[] = {
      {"both copied with their spaces",
       with_problem_step(true, {{"目标用户", "护士"}, {"具体场景", "  夜班交接 "}}),
       {{"目标用户", "护士"}, {"具体场景", "  夜班交接 "}}},
      {"an empty text is a value", with_problem_step(true, {{"目标用户", ""}}), {{"目标用户", ""}}},
      {"non-texts are not", with_problem_step(true, {{"目标用户", 3}, {"具体场景", nullptr}}),
       Json::object()},
      {"step 0 unconfirmed", with_problem_step(false, {{"目标用户", "护士"}}), Json::object()},
      {"step 0 confirmed as text", confirmed_as_text, Json::object()},
      {"present keys keep their values",
       target_holds_empty,
       {{"目标用户", ""}, {"具体场景", nullptr}}},
      {"fields that are not an object stay", fields_null, nullptr},
  };
  for (Case c : cases) {
    prefill_step_fields(c.document, 2);
    EXPECT_EQ(c.document["steps"][2]["fields"], c.expected_fields) << c.name;
  }
}

TEST(PrefillStepFields, StepFiveTakesTheTrimmedGoalOnlyWhenNotBlank) {
  const auto after = [](bool confirmed, Json goal, Json target_fields = Json::object()) {
    Json document = fresh_workshop();
    document["steps"][3]["confirmed"] = confirmed;
    document["steps"][3]["fields"]["最想验证什么"] = std::move(goal);
    document["steps"][5]["fields"] = std::move(target_fields);
    prefill_step_fields(document, 5);
    return document["steps"][5]["fields"];
  };
  EXPECT_EQ(after(true, "  是否愿意扫码 "), Json({{"测试目标", "是否愿意扫码"}}));
  EXPECT_EQ(after(true, "\u3000 "), Json::object());
  EXPECT_EQ(after(true, 7), Json::object());
  EXPECT_EQ(after(false, "是否愿意扫码"), Json::object());
  EXPECT_EQ(after(true, "新目标", {{"测试目标", ""}}), Json({{"测试目标", ""}}));
}

TEST(PrefillStepFields, OtherStepsAndBrokenDocumentsChangeNothing) {
  Json document = with_problem_step(true, {{"目标用户", "护士"}});
  document["steps"][3]["confirmed"] = true;
  document["steps"][3]["fields"]["最想验证什么"] = "扫码";
  for (std::uint64_t step : {0, 1, 3, 4, 6, 7}) {
    Json copy = document;
    prefill_step_fields(copy, step);
    EXPECT_EQ(copy, document) << step;
  }
  for (Json broken : {Json::object(), Json::array(), Json{{"steps", "none"}},
                      Json{{"steps", Json::array({Json{{"confirmed", true}}})}}}) {
    const Json before = broken;
    prefill_step_fields(broken, 2);
    prefill_step_fields(broken, 5);
    EXPECT_EQ(broken, before);
  }
}

TEST(InvalidateLaterSteps, FreshLaterStepsLoseConfirmationWithoutReview) {
  Json document = fresh_workshop();
  for (Json& step : document["steps"]) step["confirmed"] = true;
  document["report"]["confirmed"] = true;
  invalidate_later_steps(document, 1);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_EQ(document["steps"][j]["confirmed"], j <= 1) << j;
    EXPECT_EQ(document["steps"][j]["needsReview"], false) << j;
  }
  EXPECT_EQ(document["report"]["confirmed"], false);
}

TEST(InvalidateLaterSteps, StepsHoldingWorkAreMarkedForReview) {
  Json document = fresh_workshop();
  document["steps"][4]["notes"].push_back({{"value", "a"}});
  document["artifacts"]["saved"][8] = "<section/>";
  document["steps"][2]["fields"] = {{"画像名称", ""}};  // a key counts, whatever its value
  document["artifacts"]["drafts"][6] = "<draft/>";      // drafts do not count
  document["steps"][1]["ready"] = true;
  document["steps"][3]["canConfirm"] = true;
  invalidate_later_steps(document, 0);

  for (std::size_t j = 1; j < 6; ++j) {
    EXPECT_EQ(document["steps"][j]["needsReview"], j == 2 || j == 4 || j == 5) << j;
    EXPECT_EQ(document["steps"][j]["confirmed"], false) << j;
  }
  EXPECT_EQ(document["steps"][1]["ready"], true);
  EXPECT_EQ(document["steps"][3]["canConfirm"], true);
  EXPECT_EQ(document["steps"][2]["fields"], Json({{"画像名称", ""}}));
}

TEST(InvalidateLaterSteps, NeverClearsReviewAndLeavesTheChangedStepAlone) {
  Json document = fresh_workshop();
  document["steps"][3]["needsReview"] = true;
  document["steps"][2]["confirmed"] = true;
  document["steps"][2]["fields"] = {{"a", "b"}};
  invalidate_later_steps(document, 2);
  EXPECT_EQ(document["steps"][3]["needsReview"], true);
  EXPECT_EQ(document["steps"][2]["confirmed"], true);
  EXPECT_EQ(document["steps"][2]["needsReview"], false);
}

TEST(InvalidateLaterSteps, TheReportLosesItsConfirmationOnEveryCall) {
  for (std::uint64_t step : {5ull, 6ull, 18446744073709551615ull}) {
    Json document = fresh_workshop();
    for (Json& record : document["steps"]) record["confirmed"] = true;
    document["report"]["confirmed"] = true;
    const Json steps_before = document["steps"];
    invalidate_later_steps(document, step);
    EXPECT_EQ(document["steps"], steps_before) << step;
    EXPECT_EQ(document["report"]["confirmed"], false) << step;
  }
  Json without_steps = {{"report", {{"confirmed", true}}}};
  invalidate_later_steps(without_steps, 0);
  EXPECT_EQ(without_steps, Json({{"report", {{"confirmed", false}}}}));
}

TEST(InvalidateLaterSteps, HandEditedShapesAreSkippedNotCreated) {
  Json document = {{"steps", Json::array({Json::object(), "text", nullptr})},
                   {"artifacts", {{"saved", "none"}}}};
  const Json before = document;
  invalidate_later_steps(document, 0);
  EXPECT_EQ(document, before);  // no step object to change, no report to create

  Json report_text = {{"report", "draft"}};
  invalidate_later_steps(report_text, 0);
  EXPECT_EQ(report_text, Json({{"report", "draft"}}));
  Json array_document = Json::array();
  invalidate_later_steps(array_document, 0);
  EXPECT_EQ(array_document, Json::array());
}

}  // namespace
}  // namespace ondrel::test
