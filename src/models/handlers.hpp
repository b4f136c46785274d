#pragma once

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/http_router.hpp"

namespace ondrel {

// GET /api/models/catalog
Reply model_catalog_handler(const AppState& state, const QueryMap& query);
// POST /api/models/download
Reply start_download_handler(const AppState& state, const Json& body);
// POST /api/models/pause
Reply pause_download_handler(const AppState& state, const Json& body);
// POST /api/models/delete
Reply delete_model_handler(const AppState& state, const Json& body);

}  // namespace ondrel
