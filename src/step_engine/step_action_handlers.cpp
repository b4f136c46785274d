#include <cstdint>
#include <string>

#include "app/workshop_route.hpp"
#include "ollama/chat.hpp"
#include "step_engine/handlers.hpp"
#include "step_engine/step_actions.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {

Reply handle_step_action(const AppState& state, const std::string& id, std::uint64_t idx,
                         const Json& body) {
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound, .snapshot = true};
  route.check = [idx](const Json& document) -> Refusal {
    if (!step_gate_open(document, idx)) return api_error(403, kStepGateClosed);
    return std::nullopt;
  };
  route.change = [&](Json& document, Json&) -> Refusal {
    // The name is compared exactly as sent: nothing is trimmed or folded.
    const std::string action = text_or(find_key(body, "action"));
    const EngineSettings engine = engine_settings(body, document);
    const StepActionChoice choice = choose_step_action(action, idx);
    if (choice.refusal) return choice.refusal;
    // Taken from this run's document: a route that waits on a model runs
    // again on the workshop loaded afresh.
    Json* record = find_working_step(document, idx);
    // A hand-edited file may lack the working step the gate let through.
    if (idx < kStepCount && record == nullptr) return api_error(400, kStepNotFound);
    const StepActionInput input{.body = body, .step = idx, .record = record, .engine = engine};
    return choice.run(document, input);
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
