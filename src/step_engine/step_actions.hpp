#pragma once

// The named actions of the step action route, each a function on the loaded
// document, and the table that says which name runs on which step. The route
// has applied the step gate, found the step record (handed over in the input)
// and read the engine settings before an action runs; it saves the document
// only when the action returns no refusal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/http_reply.hpp"
#include "base/json.hpp"
#include "ollama/chat.hpp"

namespace ondrel {

struct StepActionInput {
  const Json& body;  // the request body, of whatever JSON kind
  std::uint64_t step;
  // The acted-on step's own record (`find_working_step`), in the document
  // the action runs on: set on every working step (the route refuses one the
  // document lacks), null for the report stage and beyond. Other steps an
  // action reads or changes it finds itself.
  Json* record;
  const EngineSettings& engine;
};

// A refusal ends the request with nothing saved.
using StepActionFunction = Refusal (*)(Json& document, const StepActionInput& input);

// Where a name is accepted.
enum class ActionSteps : std::uint8_t {
  own_step,       // only on `StepAction::step`
  working_steps,  // on 0 to 5; a larger index is refused as an invalid step
  any_step,       // on every index the gate lets through
};

struct StepAction {
  std::string_view name;  // compared byte for byte
  ActionSteps steps;
  std::uint64_t step;  // the own step of a step action
  // Null for a name that is known but not served yet: it is refused like an
  // unknown one.
  StepActionFunction run;
};

inline constexpr std::size_t kStepActionCount = 28;
extern const std::array<StepAction, kStepActionCount> kStepActions;

// The action `name` selects on `step`, or the error the route answers:
// 400 "不支持的操作：{name}" for a name outside the table, one of another step
// or one without its function, 400 "无效的步骤编号" for a working-step action
// above step 5.
struct StepActionChoice {
  StepActionFunction run = nullptr;
  Refusal refusal;
};
StepActionChoice choose_step_action(std::string_view name, std::uint64_t step);

// ---- Actions of every working step.
Refusal confirm_step(Json& document, const StepActionInput& input);
Refusal sync_artifacts(Json& document, const StepActionInput& input);
Refusal update_field(Json& document, const StepActionInput& input);

// ---- Whiteboard photos and group activities, on every working step.
Refusal upload_board_photo(Json& document, const StepActionInput& input);
Refusal delete_board_photo(Json& document, const StepActionInput& input);
Refusal save_activity_transcript(Json& document, const StepActionInput& input);
Refusal summarize_activity(Json& document, const StepActionInput& input);

// ---- Step 0: the problem statement.
Refusal choose_topic(Json& document, const StepActionInput& input);
Refusal rechoose_topic(Json& document, const StepActionInput& input);
Refusal regenerate_candidates(Json& document, const StepActionInput& input);

// ---- Step 1: the interview.
Refusal confirm_guide(Json& document, const StepActionInput& input);
Refusal submit_interview_recording(Json& document, const StepActionInput& input);
Refusal select_interview_quote(Json& document, const StepActionInput& input);
Refusal submit_discovery_description(Json& document, const StepActionInput& input);
Refusal upload_discovery_photo(Json& document, const StepActionInput& input);

// ---- Step 2: persona and HMW.
Refusal choose_persona_focus(Json& document, const StepActionInput& input);
Refusal choose_hmw(Json& document, const StepActionInput& input);

// ---- Step 3: ideas.
Refusal ideas_phase(Json& document, const StepActionInput& input);
Refusal ideas_seed(Json& document, const StepActionInput& input);
Refusal ideas_scamper_method(Json& document, const StepActionInput& input);
Refusal ideas_vote(Json& document, const StepActionInput& input);
Refusal ideas_select_winner(Json& document, const StepActionInput& input);

// ---- Step 4: the prototype.
Refusal select_prototype_type(Json& document, const StepActionInput& input);
Refusal update_storyboard_panels(Json& document, const StepActionInput& input);
Refusal approve_storyboard(Json& document, const StepActionInput& input);
Refusal upload_prototype_image(Json& document, const StepActionInput& input);
// Storyboard panels as the front end sends them: the first `count` items, in
// order, each as {`title`, `desc`}, both the item's text trimmed or empty
// (an item that is no object gives two empty texts). Empty for a non-array.
Json title_desc_items(const Json& items, std::size_t count);

// ---- Step 5: the test.
Refusal confirm_test_materials(Json& document, const StepActionInput& input);
Refusal resynthesize_feedback(Json& document, const StepActionInput& input);

}  // namespace ondrel
