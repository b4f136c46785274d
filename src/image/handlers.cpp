/*
 * Answers the prototype image request with the shared not-implemented reply, whatever its
 * arguments.
 */
#include "image/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply generate_prototype_image(const AppState&, const std::string&, const Json&) {
  return not_implemented();
}

}  // namespace ondrel
