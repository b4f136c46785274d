#include "pdf/handlers.hpp"

#include "main/pending.hpp"

namespace ondrel {

Reply export_pdf_handler(const AppState&, const Json&) { return not_implemented(); }

}  // namespace ondrel
