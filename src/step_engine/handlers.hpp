#pragma once

#include <cstdint>
#include <string>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel {

// POST /api/workshops/:id/steps/:idx/enter
Reply enter_step_handler(const AppState& state, const std::string& id, std::uint64_t idx);
// POST /api/workshops/:id/steps/:idx/message
Reply step_message_handler(const AppState& state, const std::string& id, std::uint64_t idx,
                           const Json& body);
// POST /api/workshops/:id/steps/:idx/action
Reply handle_step_action(const AppState& state, const std::string& id, std::uint64_t idx,
                         const Json& body);
// PUT /api/workshops/:id/artifacts/:card_idx
Reply save_artifact_handler(const AppState& state, const std::string& id, std::uint64_t card_idx,
                            const Json& body);

}  // namespace ondrel
