#include "models/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply model_catalog_handler(const AppState&, const QueryMap&) { return not_implemented(); }
Reply start_download_handler(const AppState&, const Json&) { return not_implemented(); }
Reply pause_download_handler(const AppState&, const Json&) { return not_implemented(); }
Reply delete_model_handler(const AppState&, const Json&) { return not_implemented(); }

}  // namespace ondrel
