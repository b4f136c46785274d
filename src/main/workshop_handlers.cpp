#include "main/workshop_handlers.hpp"

#include "main/pending.hpp"

namespace ondrel {

Reply list_workshops_handler(const AppState&) { return not_implemented(); }
Reply create_workshop_handler(const AppState&, const Json&) { return not_implemented(); }
Reply get_workshop_handler(const AppState&, const std::string&) { return not_implemented(); }
Reply update_workshop_handler(const AppState&, const std::string&, const Json&) { return not_implemented(); }
Reply delete_workshop_handler(const AppState&, const std::string&) { return not_implemented(); }

}  // namespace ondrel
