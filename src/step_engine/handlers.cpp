/*
 * Answers the step action route with not_implemented(), whatever the arguments are.
 */
#include "step_engine/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply handle_step_action(const AppState&, const std::string&, std::uint64_t, const Json&) {
  return not_implemented();
}

}  // namespace ondrel
