#pragma once

#include <string_view>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel {

// POST /api/export/pdf
Reply export_pdf_handler(const AppState& state, const Json& body);

// GET /api/export/pdf/page/:token, the page an export's browser prints: it
// answers once, and only while that export runs.
Reply print_page_handler(const AppState& state, std::string_view token);

}  // namespace ondrel
