#pragma once

#include "base/http_reply.hpp"
#include "base/json.hpp"
#include "app/app_state.hpp"

namespace ondrel {

// POST /api/export/pdf
Reply export_pdf_handler(const AppState& state, const Json& body);

}  // namespace ondrel
