#include "workflow/report_handlers.hpp"

#include "main/pending.hpp"

namespace ondrel {

Reply generate_report_handler(const AppState&, const std::string&, const Json&) { return not_implemented(); }
Reply save_report_handler(const AppState&, const std::string&, const Json&) { return not_implemented(); }
Reply report_fact_handler(const AppState&, const std::string&, const Json&) { return not_implemented(); }
Reply report_markdown_handler(const AppState&, const std::string&) { return not_implemented(); }

}  // namespace ondrel
