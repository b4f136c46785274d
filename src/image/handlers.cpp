#include "image/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply image_status_handler(const AppState&, const QueryMap&) { return not_implemented(); }
Reply image_start_handler(const AppState&, const Json&) { return not_implemented(); }
Reply generate_prototype_image(const AppState&, const std::string&, const Json&) {
  return not_implemented();
}

}  // namespace ondrel
