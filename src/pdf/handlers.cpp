#include "pdf/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply export_pdf_handler(const AppState&, const Json&) { return not_implemented(); }

}  // namespace ondrel
