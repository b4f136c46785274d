#pragma once

#include <cstdint>
#include <string>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/http_router.hpp"

namespace ondrel {

// GET /api/voice/status
Reply voice_status_handler(const AppState& state, const QueryMap& query);
// POST /api/voice/start
Reply voice_start_handler(const AppState& state, const Json& body);
// POST /api/voice/tts
Reply tts_handler(const AppState& state, const Json& body);
// POST /api/workshops/:id/steps/:idx/voice-duplex
Reply voice_duplex_handler(const AppState& state, const std::string& id, std::uint64_t idx,
                           const Json& body);

}  // namespace ondrel
