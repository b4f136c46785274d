#include <cstdint>
#include <string>

#include "app/workshop_route.hpp"
#include "base/text.hpp"
#include "step_engine/handlers.hpp"
#include "step_engine/step_message.hpp"
#include "workflow/steps/route_texts.hpp"

namespace ondrel {

Reply step_message_handler(const AppState& state, const std::string& id, std::uint64_t idx,
                           const Json& body) {
  const std::string message = text_or(find_key(body, "message"));

  // Saved only once the handling answered; the route writes no snapshot.
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound};
  // The refusals come first, so that a document of another kind than an
  // object is answered as the handling would answer it, not by the save.
  route.check = [&](const Json& document) -> Refusal {
    const Status accepted = check_step_message(document, idx, trim_view(message));
    if (!accepted) return api_error_owned(400, accepted.error());
    return std::nullopt;
  };
  route.change = [&](Json& document, Json& members) -> Refusal {
    const EngineSettings engine = engine_settings(body, document);
    Result<StepMessageResult> result = handle_step_message(document, idx, message, engine);
    if (!result) return api_error_owned(400, result.error());
    members = result->members();
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
