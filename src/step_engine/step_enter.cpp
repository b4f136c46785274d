#include <cstdint>
#include <string>

#include "step_engine/handlers.hpp"
#include "workflow/route_texts.hpp"
#include "workflow/step_carry_over.hpp"
#include "workflow/step_rules.hpp"
#include "workflow/step_schema.hpp"
#include "workflow/workshop_route.hpp"

namespace ondrel {
namespace {

// The enter route tells the front end in so many words that the step stays
// locked.
Reply locked_reply() {
  return json_reply(Json{{"error", kStepGateLocked}, {"unlocked", false}}, 403);
}

}  // namespace

Reply enter_step_handler(const AppState& state, const std::string& id, std::uint64_t idx) {
  WorkshopRoute route{.not_found = kWorkshopNotFound};
  route.check = [idx](const Json& document) -> Refusal {
    if (!step_gate_open(document, idx)) return locked_reply();
    // A hand-edited file may lack the working step the gate let through.
    if (idx < kStepCount && find_step(document, idx) == nullptr) {
      return Reply(api_error(400, kStepNotFound));
    }
    return std::nullopt;
  };
  // Saved even when the carry-over changed nothing: entering moves `updatedAt`.
  route.change = [idx](Json& document, Json& members) -> Refusal {
    prefill_step_fields(document, idx);
    members["unlocked"] = true;
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
