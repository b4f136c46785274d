#pragma once

#include <string>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/http_router.hpp"

namespace ondrel {

// GET /api/image/status
Reply image_status_handler(const AppState& state, const QueryMap& query);
// POST /api/image/start
Reply image_start_handler(const AppState& state, const Json& body);
// POST /api/workshops/:id/steps/4/generate-image
Reply generate_prototype_image(const AppState& state, const std::string& id, const Json& body);

}  // namespace ondrel
