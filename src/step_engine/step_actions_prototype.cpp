// Steps 4 and 5: the prototype's kind, storyboard and pictures, then the
// test materials and the feedback grid.

#include <cstdint>
#include <string>
#include <string_view>

#include "step_engine/step_actions.hpp"
#include "step_engine/step_actions_support.hpp"
#include "workflow/feedback_grid.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"
#include "workflow/storyboard.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kPanelsMissing = "缺少故事板分镜数组";
constexpr std::string_view kTestGoalMissing = "请先确认测试目标";

// The kind of prototype by `typeIndex`: 0 and 1 name their own, every other
// value the storyboard; only 2 itself also drafts the storyboard.
constexpr std::string_view kSketchKind = "界面草图原型";
constexpr std::string_view kPhysicalKind = "实物/服务流程原型";
constexpr std::string_view kStoryboardKind = "九宫格故事板原型";
constexpr std::int64_t kStoryboardTypeIndex = 2;

constexpr std::string_view kKindNote = "选定原型形式：{}";
// The first place takes the kind's name, the second one of the two next-step texts below.
constexpr std::string_view kKindReply = "已选定「{}」。{}";
constexpr std::string_view kKindStoryboardNext =
    "已生成九宫格故事板分镜草稿，请核对并点击「确认故事板」或用本地 SD 1.5 + LCM 生成分镜图。";
constexpr std::string_view kKindImageNext =
    "可点击「用本地 SD 1.5 + LCM 生成原型主图」或上传手绘原型照片，完成后点击确认本步。";
constexpr std::string_view kStoryboardNote = "确认九宫格故事板";
constexpr std::string_view kStoryboardReply =
    "九宫格故事板已定稿并同步至右侧原型说明卡（5-1），核对无误后即可点击「确认本步成果」进入第 06 "
    "步测试！";
constexpr std::string_view kTestMaterialsNote = "确认并导出测试材料";
constexpr std::string_view kTestMaterialsReply =
    "右侧已生成测试问题清单（6-1）与空白四格反馈表（6-"
    "2）。完成现场测试后，请提交「现场反馈」与「本轮改进」。";
constexpr std::string_view kFeedbackNote = "重新整理四格反馈表";
constexpr std::string_view kFeedbackByModelReply =
    "已由本地模型重新整理四格反馈表，右侧卡片已同步更新。";
constexpr std::string_view kFeedbackByTemplateReply =
    "已根据当前现场反馈重新整理四格反馈表，右侧卡片已同步更新。";

// The photo an uploaded prototype picture is kept as.
constexpr std::string_view kPrototypePhotoName = "第05步-原型草图.jpg";
constexpr std::string_view kPrototypePhotoCaption = "原型展示图";

// An upper limit only: update_storyboard_panels drops panels past the ninth and does not fill up a
// shorter list.
constexpr std::size_t kStoryboardPanelCount = 9;

// Gives the display name used in the note and reply. The record keeps the number itself in
// `prototypeImage`, even one outside 0 to 2.
std::string_view prototype_kind(std::int64_t type_index) {
  if (type_index == 0) return kSketchKind;
  if (type_index == 1) return kPhysicalKind;
  return kStoryboardKind;
}

// The step becomes confirmable once its purpose and its picture's caption are
// written (not trimmed); it never becomes unconfirmable here.
void allow_confirm_when_described(Json& record) {
  if (is_nonempty_text(step_field(record, field::kPrototypePurpose)) &&
      is_nonempty_text(step_field(record, field::kImageCaption))) {
    record["canConfirm"] = true;
  }
}

}  // namespace

// Rebuilds each entry from its trimmed `title` and `desc` alone, so other keys sent by the client
// are not stored. An entry lacking either text still takes up a panel, which keeps the others in
// their positions. Anything but an array gives an empty array.
Json title_desc_items(const Json& items, std::size_t count) {
  Json panels = Json::array();
  if (!items.is_array()) return panels;
  for (const Json& item : items) {
    // With a count of 9, an array of 12 keeps its first 9 entries and one of 4 keeps all 4.
    if (panels.size() >= count) break;
    panels.push_back({{"title", trim(text_or(find_key(item, "title")))},
                      {"desc", trim(text_or(find_key(item, "desc")))}});
  }
  return panels;
}

Refusal select_prototype_type(Json& document, const StepActionInput& input) {
  const std::int64_t type_index = as_signed_integer(find_key(input.body, "typeIndex")).value_or(0);
  Json& record = *input.record;
  record["prototypeImage"] = type_index;
  record["storyApproved"] = false;
  const std::string_view kind = prototype_kind(type_index);

  const bool storyboard = type_index == kStoryboardTypeIndex;
  if (storyboard) {
    auto panels = generate_storyboard_panels(document, input.engine);
    record["storyboardPanels"] = std::move(panels.content);
  }
  allow_confirm_when_described(record);
  append_step_note(
      record, fill_template(kKindNote, {kind}),
      fill_template(kKindReply, {kind, storyboard ? kKindStoryboardNext : kKindImageNext}), false);
  return std::nullopt;
}

Refusal update_storyboard_panels(Json&, const StepActionInput& input) {
  const Json* panels = find_key(input.body, "panels");
  if (panels == nullptr || !panels->is_array()) return api_error(400, kPanelsMissing);
  Json& record = *input.record;
  record["storyboardPanels"] = title_desc_items(*panels, kStoryboardPanelCount);
  record["storyApproved"] = false;
  return std::nullopt;
}

Refusal approve_storyboard(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  record["storyApproved"] = true;
  allow_confirm_when_described(record);
  append_step_note(record, kStoryboardNote, kStoryboardReply, false);
  return std::nullopt;
}

// Every upload adds a photo, the same picture again too; no size limit.
Refusal upload_prototype_image(Json&, const StepActionInput& input) {
  const std::string data_url = step_action::body_text(input, "dataUrl");
  Json& record = *input.record;
  record["customPrototypeImage"] = data_url;
  if (data_url.empty()) return std::nullopt;
  ensure_array_member(record, "boardPhotos")
      .push_back(new_photo_record(kPrototypePhotoName, kPrototypePhotoCaption, data_url));
  return std::nullopt;
}

// A goal of blanks is a goal: the check does not trim.
Refusal confirm_test_materials(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  if (!is_nonempty_text(step_field(record, field::kTestGoal))) {
    return api_error(400, kTestGoalMissing);
  }
  record["ready"] = true;
  append_step_note(record, kTestMaterialsNote, kTestMaterialsReply, false);
  return std::nullopt;
}

Refusal resynthesize_feedback(Json& document, const StepActionInput& input) {
  auto grid = generate_feedback_grid(document, input.engine);
  Json& record = *input.record;
  record["feedbackGrid"] = std::move(grid.content);
  append_step_note(record, kFeedbackNote,
                   grid.ai_powered ? kFeedbackByModelReply : kFeedbackByTemplateReply,
                   grid.ai_powered);
  return std::nullopt;
}

}  // namespace ondrel
