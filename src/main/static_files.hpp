#pragma once

#include <string_view>

#include "base/http_reply.hpp"
#include "app/app_state.hpp"

namespace ondrel {

// GET and HEAD of every path no route matches: the front end's files from
// `dist` or `public`, and its index for everything else. `raw_path` is the
// request path as sent, not percent-decoded.
Reply static_fallback_handler(const AppState& state, std::string_view raw_path);

}  // namespace ondrel
