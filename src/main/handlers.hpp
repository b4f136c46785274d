#pragma once

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel {

// The server's identification in the health reply.
inline constexpr std::string_view kServerName = "ondrel-cpp";
// The version is the one the build declares.
inline constexpr std::string_view kServerVersion = ONDREL_VERSION;

// GET /api/health. Touches no file and calls nothing, so it runs inline on the
// io threads and answers even when every pool thread is busy.
Reply health_handler(const AppState& state);

// GET /api/workshops, POST /api/workshops, and GET, PATCH and DELETE
// /api/workshops/:id.
Reply list_workshops_handler(const AppState& state);
Reply create_workshop_handler(const AppState& state, const Json& body);
Reply get_workshop_handler(const AppState& state, const std::string& id);
Reply update_workshop_handler(const AppState& state, const std::string& id, const Json& body);
Reply delete_workshop_handler(const AppState& state, const std::string& id);

// GET and HEAD of every path no route matches: the front end's files from
// `dist` or `public`, and its index for everything else. `raw_path` is the
// request path as sent, not percent-decoded.
Reply static_fallback_handler(const AppState& state, std::string_view raw_path);

}  // namespace ondrel
