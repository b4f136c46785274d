// The step gate, the field readers and writers, the notions of a filled
// value, the confirmability rule, saved card slots and note appends.

#include "workflow/steps/step_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "store/workshop_document.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel::test {
namespace {

Json fresh_workshop() { return new_workshop_document("测试", "", ""); }

// A fresh workshop whose first `count` steps are confirmed.
Json confirmed_up_to(std::size_t count) {
  Json document = fresh_workshop();
  for (std::size_t j = 0; j < count; ++j) document["steps"][j]["confirmed"] = true;
  return document;
}

TEST(StepGate, OpensByIndexAndEarlierConfirmations) {
  Json confirmed_as_text = confirmed_up_to(6);
  confirmed_as_text["steps"][1]["confirmed"] = "true";
  Json confirmed_as_number = confirmed_up_to(6);
  confirmed_as_number["steps"][2]["confirmed"] = 1;
  Json step_not_object = confirmed_up_to(6);
  step_not_object["steps"][0] = true;
  Json five_steps = confirmed_up_to(6);
  five_steps["steps"].erase(5);

  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Json document;
    std::uint64_t step;
    bool open;
  };
  const Case cases[] = {
      {"step 0 without steps", Json::object(), 0, true},
      {"step 6 without steps", Json::object(), 6, true},
      {"step 6 of an array document", Json::array(), 6, true},
      {"step 1 of a fresh workshop", fresh_workshop(), 1, false},
      {"step 1 after step 0", confirmed_up_to(1), 1, true},
      {"step 3 after steps 0 and 1 only", confirmed_up_to(2), 3, false},
      {"step 3 after steps 0 to 2", confirmed_up_to(3), 3, true},
      {"step 5 after steps 0 to 4", confirmed_up_to(5), 5, true},
      {"step 7 after steps 0 to 4", confirmed_up_to(5), 7, false},
      {"step 7 after all six", confirmed_up_to(6), 7, true},
      {"step 9 after all six", confirmed_up_to(6), 9, true},
      {"the largest index after all six", confirmed_up_to(6), kHuge, true},
      {"the largest index after five", confirmed_up_to(5), kHuge, false},
      {"confirmed as the text true", confirmed_as_text, 4, false},
      {"confirmed as the number 1", confirmed_as_number, 4, false},
      {"an earlier step that is not an object", step_not_object, 2, false},
      {"step 7 with only five steps", five_steps, 7, false},
      {"steps not an array", Json{{"steps", {{"0", {{"confirmed", true}}}}}}, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(step_gate_open(c.document, c.step), c.open) << c.name;
}

TEST(StepGate, MessageTextCarriesTheAskedIndex) {
  EXPECT_EQ(step_gate_confirm_first_text(3), "请先完成并确认第 03 步，再进入当前步骤。");
  EXPECT_EQ(step_gate_confirm_first_text(12), "请先完成并确认第 012 步，再进入当前步骤。");
}

TEST(StepFields, ReadTextsAsStoredAndWriteOnlyIntoAFieldsObject) {
  Json step = {{"fields", {{"目标用户", "  护士 "}, {"人数", 3}}}};
  EXPECT_EQ(step_field_text(step, "目标用户"), "  护士 ");
  EXPECT_EQ(step_field_text(step, "人数"), "");
  EXPECT_EQ(step_field_text(step, "具体场景"), "");
  EXPECT_EQ(step_field_text(Json("text"), "目标用户"), "");
  EXPECT_EQ(step_field_text(Json{{"fields", "目标用户"}}, "目标用户"), "");

  set_step_field_if_fields_exist(step, "人数", "三人");
  set_step_field_if_fields_exist(step, "具体场景", " 夜班 ");
  EXPECT_EQ(step["fields"],
            Json({{"目标用户", "  护士 "}, {"人数", "三人"}, {"具体场景", " 夜班 "}}));

  for (Json unusable : {Json{{"fields", nullptr}}, Json{{"fields", Json::array()}}, Json::object(),
                        Json::array(), Json()}) {
    const Json before = unusable;
    set_step_field_if_fields_exist(unusable, "目标用户", "护士");
    EXPECT_EQ(unusable, before);
  }
}

TEST(StepFields, WorkshopFieldTextReadsByStepWithAFallback) {
  Json document = fresh_workshop();
  document["steps"][2]["fields"]["核心需求"] = " 少跑腿 ";
  document["steps"][3] = "not a step";
  EXPECT_EQ(workshop_field_text(document, 2, "核心需求"), " 少跑腿 ");
  EXPECT_EQ(workshop_field_text(document, 2, "期望结果", "默认"), "默认");
  EXPECT_EQ(workshop_field_text(document, 3, "一句话点子", "默认"), "默认");
  EXPECT_EQ(workshop_field_text(document, 9, "核心需求"), "");
}

TEST(FilledValues, EachNotionJudgesBlanksAndTypesItsOwnWay) {
  struct Case {
    Json value;
    bool nonblank;
    bool nonempty;
  };
  const Case cases[] = {
      {"护士", true, true},
      {"  护士 ", true, true},
      {"\u3000\u3000", false, true},  // ideographic spaces only
      {" \t\n", false, true},
      {"", false, false},
      {5, false, false},
      {true, false, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_nonblank_text(&c.value), c.nonblank) << c.value;
    EXPECT_EQ(is_nonempty_text(&c.value), c.nonempty) << c.value;
  }
  EXPECT_FALSE(is_nonblank_text(nullptr));
  EXPECT_FALSE(is_nonempty_text(nullptr));
}

TEST(StepFieldsAllFilled, NeedsEveryLabelNonBlank) {
  Json document = fresh_workshop();
  Json& fields = document["steps"][0]["fields"];
  fields = {{"目标用户", "护士"}, {"具体场景", "夜班"}, {"遇到的问题", "\u3000"}};
  const auto required = required_step_fields(0);
  EXPECT_FALSE(step_fields_all_filled(required, document, 0));
  fields["遇到的问题"] = "交接遗漏";
  EXPECT_TRUE(step_fields_all_filled(required, document, 0));
  fields["具体场景"] = 42;
  EXPECT_FALSE(step_fields_all_filled(required, document, 0));
  EXPECT_TRUE(step_fields_all_filled({}, document, 0));
  EXPECT_FALSE(step_fields_all_filled(required, document, 8));
}

TEST(RecomputeCanConfirm, StepOneNeedsReadinessAndTheInterviewOutcome) {
  Json document = fresh_workshop();
  Json& step = document["steps"][1];
  // The plan's required fields play no part for step 1.
  step["fields"] = {{"访谈对象", "护士长"}, {"想了解什么", "交接"}};
  step["ready"] = true;
  EXPECT_FALSE(recompute_can_confirm(document, 1));
  step["fields"] = {{"一句原话", "太乱了"}, {"当时情境", "交班时"}};
  step["ready"] = false;
  EXPECT_FALSE(recompute_can_confirm(document, 1));
  step["ready"] = "true";
  EXPECT_FALSE(recompute_can_confirm(document, 1));
  step["ready"] = true;
  EXPECT_TRUE(recompute_can_confirm(document, 1));
  step["fields"]["当时情境"] = "  ";
  EXPECT_FALSE(recompute_can_confirm(document, 1));
}

TEST(RecomputeCanConfirm, OtherStepsNeedTheirRequiredFields) {
  Json document = fresh_workshop();
  EXPECT_FALSE(recompute_can_confirm(document, 4));
  document["steps"][4]["fields"] = {{"原型用途", "演示"}, {"展示图说明", "一张海报"}};
  EXPECT_TRUE(recompute_can_confirm(document, 4));
  document["steps"][4]["confirmed"] = false;  // confirmation is not read
  document["steps"][4]["ready"] = false;
  EXPECT_TRUE(recompute_can_confirm(document, 4));

  document["steps"][5]["fields"] = {{"测试目标", "a"}, {"现场反馈", "b"}};
  EXPECT_FALSE(recompute_can_confirm(document, 5));
  document["steps"][5]["fields"]["本轮改进"] = "c";
  EXPECT_TRUE(recompute_can_confirm(document, 5));
  EXPECT_FALSE(recompute_can_confirm(document, 6));
}

TEST(CardSlots, OwnersAndSavedSlots) {
  EXPECT_EQ(card_owner_step(0), 0u);
  EXPECT_EQ(card_owner_step(2), 1u);
  EXPECT_EQ(card_owner_step(9), 5u);
  EXPECT_EQ(card_owner_step(10), std::nullopt);
  EXPECT_EQ(card_slots_of_step(5), (std::vector<std::size_t>{7, 8, 9}));
  EXPECT_EQ(card_slots_of_step(3), (std::vector<std::size_t>{5}));

  Json document = fresh_workshop();
  document["artifacts"]["saved"][8] = "";
  EXPECT_TRUE(card_slot_saved(document, 8));   // the empty text counts
  EXPECT_FALSE(card_slot_saved(document, 9));  // null does not
  EXPECT_FALSE(card_slot_saved(document, 12));
  document["artifacts"]["saved"] = {{"8", "<p>"}};
  EXPECT_FALSE(card_slot_saved(document, 8));
}

}  // namespace
}  // namespace ondrel::test
