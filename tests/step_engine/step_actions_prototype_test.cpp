// The actions of step 4 (the prototype) and step 5 (the test).

#include "step_engine/step_action_fixture.hpp"
#include "workflow/feedback_grid.hpp"
#include "workflow/storyboard.hpp"

namespace ondrel {
namespace {

using test::compact;
using test::numbered_panels;

// Checks the prototype actions of step 4 and the test actions of step 5. Selecting a kind may
// draft storyboard panels, editing them withdraws the approval, and approving sets it again, so
// approval belongs after the last edit. Selecting and approving can both make the step
// confirmable, depending on its written fields. Generated panels and grids are compared either
// with the generator's own result for a blank engine or with a prepared model answer.
constexpr std::string_view kStoryboardNext =
    "已生成九宫格故事板分镜草稿，请核对并点击「确认故事板」或用本地 SD 1.5 + LCM 生成分镜图。";
constexpr std::string_view kImageNext =
    "可点击「用本地 SD 1.5 + LCM 生成原型主图」或上传手绘原型照片，完成后点击确认本步。";

// Adds nothing to the fixture; the name merely groups these tests.
class PrototypeActions : public test::StepActionTest {};

TEST_F(PrototypeActions, TheKindIsNamedByItsIndex) {
  const Json earlier_panels = numbered_panels(2);
  struct Case {
    Json body;
    std::int64_t stored;
    std::string kind;
  } cases[] = {
      {Json::object(), 0, "界面草图原型"},         {{{"typeIndex", 1}}, 1, "实物/服务流程原型"},
      {{{"typeIndex", 5}}, 5, "九宫格故事板原型"}, {{{"typeIndex", -1}}, -1, "九宫格故事板原型"},
      {{{"typeIndex", 1.0}}, 0, "界面草图原型"},   {{{"typeIndex", "1"}}, 0, "界面草图原型"},
  };
  // An integer index is stored as sent, even 5 or -1, and everything except 0 and 1 is named as
  // the storyboard. Drafting needs exactly 2, so index 5 carries the storyboard's name but keeps
  // the old panels and gets the image hint. A value that is no integer, such as 1.0 or "1",
  // becomes 0.
  for (const Case& c : cases) {
    step(4)["storyboardPanels"] = earlier_panels;
    // Set again in every round, so that the false below is the work of this call and not left over
    // from the one before.
    step(4)["storyApproved"] = true;
    expect_done(select_prototype_type, 4, c.body);
    EXPECT_EQ(step(4)["prototypeImage"], c.stored) << compact(c.body);
    EXPECT_EQ(step(4)["storyApproved"], false);
    EXPECT_EQ(step(4)["storyboardPanels"], earlier_panels);  // only 2 drafts a storyboard
    EXPECT_EQ(last_note(4), note("选定原型形式：" + c.kind,
                                 "已选定「" + c.kind + "」。" + std::string(kImageNext), false));
  }
  EXPECT_EQ(calls(), 0u);
}

TEST_F(PrototypeActions, TheStoryboardKindDraftsNinePanels) {
  step(4)["storyboardPanels"] = numbered_panels(2);
  // Taken before the action, which replaces panels in the very document the generator reads.
  const Json fixed = generate_storyboard_panels(document, blank_engine()).content;
  expect_done(select_prototype_type, 4, {{"typeIndex", 2}});
  EXPECT_EQ(step(4)["storyboardPanels"], fixed);
  EXPECT_EQ(step(4)["storyboardPanels"].size(), 9u);
  EXPECT_EQ(last_note(4)["reply"], "已选定「九宫格故事板原型」。" + std::string(kStoryboardNext));
  EXPECT_EQ(last_note(4)["aiPowered"], false);  // the storyboard carries no flag

  // Ten panels are offered, and nine are kept.
  answer_with(compact({{"panels", numbered_panels(10)}}));
  expect_done(select_prototype_type, 4, {{"typeIndex", 2}}, engine());
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(step(4)["storyboardPanels"], numbered_panels(9));
  // Still false although the stored panels are now the model's, so this note cannot be used to
  // tell where a storyboard came from.
  EXPECT_EQ(last_note(4)["aiPowered"], false);
}

TEST_F(PrototypeActions, ConfirmableOnceThePurposeAndCaptionAreWritten) {
  struct Case {
    Json fields;
    bool can_confirm;
  } cases[] = {
      {{{"原型用途", "演示"}, {"展示图说明", " "}}, true},  // not trimmed
      {{{"原型用途", "演示"}, {"展示图说明", ""}}, false},
      {{{"原型用途", "演示"}}, false},
      {{{"原型用途", 1}, {"展示图说明", "图"}}, false},
  };
  // Both fields must be texts that are not empty. A single blank is enough, while an empty text, a
  // missing field or a number is not.
  for (const Case& c : cases) {
    // The two actions apply the same rule, so each case runs through both; a change to the rule in
    // one of them alone fails here.
    for (const StepActionFunction action : {select_prototype_type, approve_storyboard}) {
      fields(4) = c.fields;
      // Lowered by hand, because the actions raise this flag but do not lower it; without the
      // reset a true from an earlier case would hide a wrong result.
      step(4)["canConfirm"] = false;
      expect_done(action, 4, {{"typeIndex", 1}});
      EXPECT_EQ(step(4)["canConfirm"], c.can_confirm) << compact(c.fields);
      // Never taken back here.
      step(4)["canConfirm"] = true;
      expect_done(action, 4, {{"typeIndex", 1}});
      EXPECT_EQ(step(4)["canConfirm"], true);
    }
  }
}

TEST_F(PrototypeActions, PanelsAreNormalisedAndCutAtNine) {
  Json panels = numbered_panels(12);
  // The title is trimmed, a description that is no text becomes empty, and unknown keys are
  // dropped.
  panels[0] = {{"title", "  开场  "}, {"desc", 3}, {"extra", "x"}};
  // A panel that is no object becomes an empty panel instead of being left out, so the panels
  // after it keep their places in the grid.
  panels[1] = "文本";
  step(4)["storyApproved"] = true;
  expect_done(update_storyboard_panels, 4, {{"panels", panels}});
  Json expected = numbered_panels(9);
  expected[0] = {{"title", "开场"}, {"desc", ""}};
  expected[1] = {{"title", ""}, {"desc", ""}};
  EXPECT_EQ(step(4)["storyboardPanels"], expected);
  // An edit withdraws the approval, since what was approved is no longer what is stored.
  EXPECT_EQ(step(4)["storyApproved"], false);
  EXPECT_TRUE(notes(4).empty());

  // An empty array is a valid way to clear the storyboard. A refusal needs the array to be missing
  // or of another kind, as in the loop below.
  expect_done(update_storyboard_panels, 4, {{"panels", Json::array()}});
  EXPECT_EQ(step(4)["storyboardPanels"], Json::array());
  for (const Json& body :
       {Json::object(), Json{{"panels", {{"title", "x"}}}}, Json{{"panels", "x"}}}) {
    expect_refused(update_storyboard_panels, 4, body, "缺少故事板分镜数组");
  }
}

TEST_F(PrototypeActions, ApprovingTheStoryboardNeedsNoPanels) {
  // The flag is set without a look at the panels, so storyApproved does not imply that any exist.
  expect_done(approve_storyboard, 4);
  EXPECT_EQ(step(4)["storyApproved"], true);
  EXPECT_EQ(
      last_note(4),
      note("确认九宫格故事板",
           "九宫格故事板已定稿并同步至右侧原型说明卡（5-1），核对无误后即可点击「确认本步成果」"
           "进入第 06 步测试！",
           false));
}

TEST_F(PrototypeActions, EveryUploadedImageAddsAPhoto) {
  // Without an image the action stores an empty text and does not even create the photo list.
  expect_done(upload_prototype_image, 4);
  EXPECT_EQ(step(4)["customPrototypeImage"], "");
  EXPECT_FALSE(step(4).contains("boardPhotos"));

  const std::string image = "data:image/jpeg;base64,/9j/";
  // A photo list of another kind is replaced by a new array. Notes, votes and fields of another
  // kind are left alone instead, so the actions do not share one rule for this.
  step(4)["boardPhotos"] = "手改的";
  expect_done(upload_prototype_image, 4, {{"dataUrl", image}});
  expect_done(upload_prototype_image, 4, {{"dataUrl", image}});
  EXPECT_EQ(step(4)["customPrototypeImage"], image);
  const Json& photos = step(4)["boardPhotos"];
  // Stops the test here if the count is wrong, because the entries are read by index further down.
  ASSERT_EQ(photos.size(), 2u);
  for (const Json& photo : photos) {
    EXPECT_EQ(photo["name"], "第05步-原型草图.jpg");
    EXPECT_EQ(photo["caption"], "原型展示图");
    EXPECT_EQ(photo["dataUrl"], image);
    EXPECT_EQ(photo["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(photo["uploadedAt"].is_string());
  }
  // The two uploads are identical in image, name and caption, and the id tells them apart. The
  // list does not remove duplicates.
  EXPECT_NE(photos[0]["id"], photos[1]["id"]);
  EXPECT_TRUE(notes(4).empty());
  // An empty upload clears the image but keeps the photos.
  expect_done(upload_prototype_image, 4, {{"dataUrl", 1}});
  EXPECT_EQ(step(4)["customPrototypeImage"], "");
  EXPECT_EQ(step(4)["boardPhotos"].size(), 2u);
}

TEST_F(PrototypeActions, TestMaterialsNeedATestGoal) {
  // An empty goal, a number and a missing field are refused with the same message. The goal is not
  // trimmed, so two blanks pass, unlike a blank interview quote.
  for (const Json& goal : {Json(""), Json(3)}) {
    fields(5)["测试目标"] = goal;
    expect_refused(confirm_test_materials, 5, {}, "请先确认测试目标");
  }
  fields(5).erase("测试目标");
  expect_refused(confirm_test_materials, 5, {}, "请先确认测试目标");
  fields(5)["测试目标"] = "  ";  // blanks are a goal
  expect_done(confirm_test_materials, 5);
  EXPECT_EQ(step(5)["ready"], true);
  EXPECT_EQ(
      last_note(5),
      note(
          "确认并导出测试材料",
          "右侧已生成测试问题清单（6-1）与空白四格反馈表（6-2）。完成现场测试后，请提交「现场反馈」"
          "与「本轮改进」。",
          false));
}

TEST_F(PrototypeActions, TheFeedbackGridIsRebuiltEachTime) {
  fields(5) = {{"现场反馈", "很清楚"}, {"本轮改进", "加提醒"}};
  // Generated from the same document before the action stores its grid and note there.
  const Json fixed = generate_feedback_grid(document, blank_engine()).content;
  expect_done(resynthesize_feedback, 5);
  EXPECT_EQ(step(5)["feedbackGrid"], fixed);
  EXPECT_EQ(last_note(5),
            note("重新整理四格反馈表", "已根据当前现场反馈重新整理四格反馈表，右侧卡片已同步更新。",
                 false));

  const Json grid = {
      {"positive", "好"}, {"negative", "慢"}, {"question", "为何？"}, {"newIdea", "新"}};
  answer_with(compact(grid));
  expect_done(resynthesize_feedback, 5, {}, engine());
  EXPECT_EQ(step(5)["feedbackGrid"], grid);
  EXPECT_EQ(notes(5).size(), 2u);
  EXPECT_EQ(last_note(5), note("重新整理四格反馈表",
                               "已由本地模型重新整理四格反馈表，右侧卡片已同步更新。", true));
  // Without on-site feedback the model is not asked.
  fields(5).erase("现场反馈");
  expect_done(resynthesize_feedback, 5, {}, engine());
  // The count is still the one from the call before, which proves the model was skipped although
  // an engine was passed.
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(last_note(5)["aiPowered"], false);
}

}  // namespace
}  // namespace ondrel
