#pragma once

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/http_router.hpp"

namespace ondrel {

// GET /api/engine/status
Reply engine_status_handler(const AppState& state, const QueryMap& query);
// POST /api/engine/start
Reply engine_start_handler(const AppState& state, const Json& body);

}  // namespace ondrel
