#pragma once

#include <string>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel {

// POST /api/workshops/:id/report/generate
Reply generate_report_handler(const AppState& state, const std::string& id, const Json& body);
// PUT /api/workshops/:id/report
Reply save_report_handler(const AppState& state, const std::string& id, const Json& body);
// POST /api/workshops/:id/report/fact
Reply report_fact_handler(const AppState& state, const std::string& id, const Json& body);
// GET /api/workshops/:id/report/markdown
Reply report_markdown_handler(const AppState& state, const std::string& id);

}  // namespace ondrel
