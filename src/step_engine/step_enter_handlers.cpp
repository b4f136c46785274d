#include <cstdint>
#include <string>

#include "app/workshop_route.hpp"
#include "step_engine/handlers.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_carry_over.hpp"
#include "workflow/steps/step_rules.hpp"

namespace ondrel {
namespace {

// The enter route tells the front end in so many words that the step stays
// locked.
Reply locked_reply() {
  return json_reply(Json{{"error", kStepGateLocked}, {"unlocked", false}}, 403);
}

}  // namespace

Reply enter_step_handler(const AppState& state, const std::string& id, std::uint64_t idx) {
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound};
  route.check = [idx](const Json& document) -> Refusal {
    if (!step_gate_open(document, idx)) return locked_reply();
    return std::nullopt;
  };
  // Saved even when the carry-over changed nothing: entering moves `updatedAt`.
  // A hand-edited file that lacks the step entered is entered all the same;
  // the carry-over writes only into steps that are there.
  route.change = [idx](Json& document, Json& members) -> Refusal {
    prefill_step_fields(document, idx);
    members["unlocked"] = true;
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
