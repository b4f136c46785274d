#pragma once

#include "base/http_reply.hpp"
#include "app/app_state.hpp"

namespace ondrel {

// The server's identification in the start-up line and the health reply.
inline constexpr std::string_view kServerName = "ondrel-cpp";
// The version is the one the build declares.
inline constexpr std::string_view kServerVersion = ONDREL_VERSION;

// GET /api/health. Touches no file and calls nothing, so it runs inline on the
// io threads and answers even when every pool thread is busy.
Reply health_handler(const AppState& state);

}  // namespace ondrel
