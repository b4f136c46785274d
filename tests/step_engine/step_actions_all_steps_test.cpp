// Confirming a step, storing its cards and editing a field.

#include "step_engine/step_action_fixture.hpp"

namespace ondrel {
namespace {

class AllStepActions : public test::StepActionTest {};

TEST_F(AllStepActions, ConfirmingSetsTheFlagsWithoutAnyCheckOrNote) {
  // Starting from canConfirm false shows that the action does not consult it: the step is
  // confirmed anyway and the flag stays false.
  step(2)["canConfirm"] = false;
  step(2)["needsReview"] = true;
  step(3)["confirmed"] = true;
  expect_done(confirm_step, 2);
  EXPECT_EQ(step(2)["ready"], true);
  EXPECT_EQ(step(2)["confirmed"], true);
  EXPECT_EQ(step(2)["needsReview"], false);
  EXPECT_EQ(step(2)["canConfirm"], false);
  EXPECT_EQ(step(3)["confirmed"], true);  // later steps are not invalidated
  for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(notes(k).empty()) << k;
}

TEST_F(AllStepActions, OnlyPlainSlotNumbersWithTextHtmlAreStored) {
  // Of these eight elements just the first is stored. 3.0 equals 3 but is a floating-point number
  // in JSON, so it must not overwrite slot 3, and 12 must not make the list grow.
  const Json body = {{"artifacts",
                      {{{"index", 3}, {"html", "<p>三</p>"}},
                       {{"index", 3.0}, {"html", "<p>浮点</p>"}},
                       {{"index", 12}, {"html", "<p>越界</p>"}},
                       {{"index", 4}, {"html", 4}},
                       {{"index", "5"}, {"html", "<p>文本</p>"}},
                       {{"index", -1}, {"html", "<p>负数</p>"}},
                       {{"html", "<p>无编号</p>"}},
                       "不是对象"}}};
  // The copy is taken before the action runs, so the comparison also proves that the other slots
  // kept their content. Using it for saved as well shows that both lists receive the same write.
  Json expected = document["artifacts"]["drafts"];
  expected[3] = "<p>三</p>";
  expect_done(confirm_step, 1, body);
  EXPECT_EQ(document["artifacts"]["drafts"], expected);
  EXPECT_EQ(document["artifacts"]["saved"], expected);

  // A later element for the same slot wins; sync_artifacts stores the same
  // way, on the report stage too, and changes no flag.
  const Json before_steps = document["steps"];
  // Step 6 is accepted here although confirm_step would refuse it, and the spaces around " b "
  // survive because the HTML is stored untrimmed.
  expect_done(sync_artifacts, 6,
              {{"artifacts", {{{"index", 9}, {"html", "a"}}, {{"index", 9}, {"html", " b "}}}}});
  EXPECT_EQ(document["artifacts"]["drafts"][9], " b ");
  EXPECT_EQ(document["artifacts"]["saved"][9], " b ");
  EXPECT_EQ(document["steps"], before_steps);

  // `artifacts` of another kind stores nothing.
  const Json before = document;
  // These braces build one JSON object rather than a list of elements, so there is nothing to walk
  // through, and the action still succeeds.
  expect_done(sync_artifacts, 0, {{"artifacts", {{"index", 0}, {"html", "x"}}}});
  EXPECT_EQ(document, before);
}

TEST_F(AllStepActions, SlotsThatAHandEditedFileLacksAreSkipped) {
  // With two slots, index 1 fits and index 5 is dropped instead of extending the list. The string
  // in saved does not stop the write to drafts, since each list is judged separately.
  document["artifacts"]["drafts"] = Json::array({nullptr, nullptr});
  document["artifacts"]["saved"] = "不是数组";
  expect_done(confirm_step, 0,
              {{"artifacts", {{{"index", 1}, {"html", "一"}}, {{"index", 5}, {"html", "五"}}}}});
  EXPECT_EQ(document["artifacts"]["drafts"], Json::array({nullptr, "一"}));
  EXPECT_EQ(document["artifacts"]["saved"], "不是数组");
  document.erase("artifacts");
  expect_done(sync_artifacts, 0, {{"artifacts", {{{"index", 1}, {"html", "一"}}}}});
  // A missing artifacts object is not created on the way.
  EXPECT_FALSE(document.contains("artifacts"));
}

// Two links are followed: user and scene go from step 0 to step 2, and the question to verify on
// step 3 becomes the test goal on step 5. The source steps are marked confirmed before the action
// runs.
TEST_F(AllStepActions, ConfirmingCarriesFieldsIntoTheLaterSteps) {
  step(0)["confirmed"] = true;
  fields(0) = {{"目标用户", "夜班护士"}, {"具体场景", "交接班"}};
  step(3)["confirmed"] = true;
  fields(3) = {{"最想验证什么", " 交接是否更快 "}};
  fields(5) = {{"测试目标", "已有目标"}};
  expect_done(confirm_step, 1);
  EXPECT_EQ(fields(2), (Json{{"目标用户", "夜班护士"}, {"具体场景", "交接班"}}));
  EXPECT_EQ(fields(5), (Json{{"测试目标", "已有目标"}}));  // only missing keys are written

  // With the key gone the value is copied, and trimmed on the way: " 交接是否更快 " arrives without its
  // spaces.
  fields(5) = Json::object();
  expect_done(sync_artifacts, 4);
  EXPECT_EQ(fields(5), (Json{{"测试目标", "交接是否更快"}}));
  // Carry-over only reaches later steps, and none past the working steps.
  fields(2) = Json::object();
  // Step 2 is the current step here, not a later one, so its emptied fields stay empty even though
  // step 0 still has the values.
  expect_done(sync_artifacts, 2);
  EXPECT_EQ(fields(2), Json::object());
  fields(5) = Json::object();
  // For the largest value, step + 1 would wrap to 0 and make each step look like a later one,
  // which would refill steps 2 and 5.
  for (const std::uint64_t past : {6ull, 18446744073709551615ull}) {
    expect_done(sync_artifacts, past);
    EXPECT_EQ(fields(2), Json::object()) << past;
    EXPECT_EQ(fields(5), Json::object()) << past;
  }
}

TEST_F(AllStepActions, UpdatingAFieldStoresOrRemovesTheTrimmedValue) {
  fields(0) = {{"遇到的问题", "旧问题"}, {"具体场景", "交接班"}};
  struct Case {
    Json body;
    Json expected;
  } cases[] = {
      {{{"key", "  目标用户\u3000"}, {"value", " 护士 "}},
       {{"遇到的问题", "旧问题"}, {"具体场景", "交接班"}, {"目标用户", "护士"}}},
      {{{"key", "遇到的问题"}, {"value", "新问题"}},
       {{"遇到的问题", "新问题"}, {"具体场景", "交接班"}, {"目标用户", "护士"}}},
      // A number, blanks or no value at all remove the field.
      {{{"key", "遇到的问题"}, {"value", 5}}, {{"具体场景", "交接班"}, {"目标用户", "护士"}}},
      {{{"key", "具体场景"}, {"value", "  "}}, {{"目标用户", "护士"}}},
      {{{"key", "目标用户"}}, Json::object()},
      {{{"key", "不存在"}}, Json::object()},
  };
  // The cases share one document and build on each other, so their order matters: each expected
  // value is the previous one plus a single edit.
  for (const Case& c : cases) {
    expect_done(update_field, 0, c.body);
    EXPECT_EQ(fields(0), c.expected) << test::compact(c.body);
  }
  // Fields of another kind are left alone.
  fields(0) = "不是对象";
  // The action still reports success here, although nothing could be stored.
  expect_done(update_field, 0, {{"key", "目标用户"}, {"value", "护士"}});
  EXPECT_EQ(fields(0), "不是对象");
}

TEST_F(AllStepActions, AFieldNeedsALabel) {
  // A blank key, a number, a missing key and a body that is not an object all end in the same
  // refusal.
  for (const Json& body : {Json{{"key", "   "}, {"value", "x"}}, Json{{"key", 3}, {"value", "x"}},
                           Json{{"value", "x"}}, Json::array({"key"})}) {
    expect_refused(update_field, 1, body, "缺少字段名称");
  }
}

TEST_F(AllStepActions, UpdatingAConfirmedStepWithdrawsTheLaterOnes) {
  for (Json& record : document["steps"]) record["confirmed"] = true;
  document["report"]["confirmed"] = true;
  // Step 4 is the one later step with content, so it alone is flagged for review, while steps 3
  // and 5 just lose their confirmation.
  fields(4) = {{"原型用途", "演示"}};
  expect_done(update_field, 2, {{"key", "画像名称"}, {"value", "小李"}});
  EXPECT_EQ(step(2)["confirmed"], false);
  EXPECT_EQ(step(2)["needsReview"], false);
  for (std::size_t k = 3; k < 6; ++k) {
    EXPECT_EQ(step(k)["confirmed"], false) << k;
    EXPECT_EQ(step(k)["needsReview"], k == 4) << k;  // only a step holding work
  }
  EXPECT_EQ(document["report"]["confirmed"], false);
  EXPECT_EQ(step(1)["confirmed"], true);

  // On an unconfirmed step only the fields and `canConfirm` change.
  step(3)["confirmed"] = true;
  document["report"]["confirmed"] = true;
  Json expected = document;
  expect_done(update_field, 2, {{"key", "核心需求"}, {"value", "准时"}});
  // Since the whole document is compared, canConfirm must also come out of this edit with the
  // value it had before.
  expected["steps"][2]["fields"]["核心需求"] = "准时";
  EXPECT_EQ(document, expected);
}

TEST_F(AllStepActions, CanConfirmFollowsTheStepsRule) {
  // This step needs both the quote and the situation: one gives false, both give true, and the
  // last call, which has no value, removes the situation and gives false again.
  step(1)["ready"] = true;
  expect_done(update_field, 1, {{"key", "一句原话"}, {"value", "太乱了"}});
  EXPECT_EQ(step(1)["canConfirm"], false);
  expect_done(update_field, 1, {{"key", "当时情境"}, {"value", "交班时"}});
  EXPECT_EQ(step(1)["canConfirm"], true);
  expect_done(update_field, 1, {{"key", "当时情境"}});
  EXPECT_EQ(step(1)["canConfirm"], false);

  // Emptying the field takes back canConfirm but not ready, so the two flags must not be derived
  // from each other.
  fields(4) = {{"原型用途", "演示"}};
  step(4)["canConfirm"] = true;
  step(4)["ready"] = true;
  expect_done(update_field, 4, {{"key", "原型用途"}, {"value", ""}});
  EXPECT_EQ(step(4)["canConfirm"], false);
  EXPECT_EQ(step(4)["ready"], true);
}

}  // namespace
}  // namespace ondrel
