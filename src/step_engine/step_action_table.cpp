#include <string>

#include "base/text.hpp"
#include "step_engine/step_actions.hpp"
#include "workflow/route_texts.hpp"
#include "workflow/step_schema.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kUnsupportedAction = "不支持的操作：{}";

constexpr StepAction own(std::string_view name, std::uint64_t step, StepActionFunction run) {
  return {name, ActionSteps::own_step, step, run};
}
constexpr StepAction working(std::string_view name, StepActionFunction run) {
  return {name, ActionSteps::working_steps, 0, run};
}

}  // namespace

const std::array<StepAction, kStepActionCount> kStepActions = {{
    own("choose_topic", 0, choose_topic),
    own("rechoose_topic", 0, rechoose_topic),
    own("regenerate_candidates", 0, regenerate_candidates),
    own("confirm_guide", 1, confirm_guide),
    own("submit_interview_recording", 1, submit_interview_recording),
    own("select_interview_quote", 1, select_interview_quote),
    own("submit_discovery_description", 1, submit_discovery_description),
    own("upload_discovery_photo", 1, upload_discovery_photo),
    own("choose_persona_focus", 2, choose_persona_focus),
    own("choose_hmw", 2, choose_hmw),
    own("ideas_phase", 3, ideas_phase),
    own("ideas_seed", 3, ideas_seed),
    own("ideas_scamper_method", 3, ideas_scamper_method),
    own("ideas_vote", 3, ideas_vote),
    own("ideas_select_winner", 3, ideas_select_winner),
    own("select_prototype_type", 4, select_prototype_type),
    own("update_storyboard_panels", 4, update_storyboard_panels),
    own("approve_storyboard", 4, approve_storyboard),
    own("upload_prototype_image", 4, upload_prototype_image),
    own("confirm_test_materials", 5, confirm_test_materials),
    own("resynthesize_feedback", 5, resynthesize_feedback),
    working("confirm_step", confirm_step),
    {"sync_artifacts", ActionSteps::any_step, 0, sync_artifacts},
    working("update_field", update_field),
    working("upload_board_photo", upload_board_photo),
    working("delete_board_photo", delete_board_photo),
    working("save_activity_transcript", save_activity_transcript),
    working("summarize_activity", summarize_activity),
}};

StepActionChoice choose_step_action(std::string_view name, std::uint64_t step) {
  const auto unsupported = [name] {
    return StepActionChoice{nullptr,
                            api_error_owned(400, fill_template(kUnsupportedAction, {name}))};
  };
  for (const StepAction& action : kStepActions) {
    if (action.name != name) continue;
    if (action.steps == ActionSteps::own_step && action.step != step) return unsupported();
    if (action.steps == ActionSteps::working_steps && step >= kStepCount) {
      return {nullptr, api_error(400, kInvalidStepIndex)};
    }
    if (action.run == nullptr) return unsupported();
    return {action.run, std::nullopt};
  }
  return unsupported();
}

}  // namespace ondrel
