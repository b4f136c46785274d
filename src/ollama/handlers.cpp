#include "ollama/handlers.hpp"

#include "main/pending.hpp"

namespace ondrel {

Reply engine_status_handler(const AppState&, const QueryMap&) { return not_implemented(); }
Reply engine_start_handler(const AppState&, const Json&) { return not_implemented(); }

}  // namespace ondrel
