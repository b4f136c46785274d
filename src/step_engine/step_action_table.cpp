#include <string>

#include "base/text.hpp"
#include "step_engine/step_actions.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_schema.hpp"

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
    own("choose_topic", step_index::kProblem, choose_topic),
    own("rechoose_topic", step_index::kProblem, rechoose_topic),
    own("regenerate_candidates", step_index::kProblem, regenerate_candidates),
    own("confirm_guide", step_index::kInterview, confirm_guide),
    own("submit_interview_recording", step_index::kInterview, submit_interview_recording),
    own("select_interview_quote", step_index::kInterview, select_interview_quote),
    own("submit_discovery_description", step_index::kInterview, submit_discovery_description),
    own("upload_discovery_photo", step_index::kInterview, upload_discovery_photo),
    own("choose_persona_focus", step_index::kDefine, choose_persona_focus),
    own("choose_hmw", step_index::kDefine, choose_hmw),
    own("ideas_phase", step_index::kIdeas, ideas_phase),
    own("ideas_seed", step_index::kIdeas, ideas_seed),
    own("ideas_scamper_method", step_index::kIdeas, ideas_scamper_method),
    own("ideas_vote", step_index::kIdeas, ideas_vote),
    own("ideas_select_winner", step_index::kIdeas, ideas_select_winner),
    own("select_prototype_type", step_index::kPrototype, select_prototype_type),
    own("update_storyboard_panels", step_index::kPrototype, update_storyboard_panels),
    own("approve_storyboard", step_index::kPrototype, approve_storyboard),
    own("upload_prototype_image", step_index::kPrototype, upload_prototype_image),
    own("confirm_test_materials", step_index::kTest, confirm_test_materials),
    own("resynthesize_feedback", step_index::kTest, resynthesize_feedback),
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
