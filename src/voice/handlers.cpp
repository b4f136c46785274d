#include "voice/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply voice_duplex_handler(const AppState&, const std::string&, std::uint64_t, const Json&) {
  return not_implemented();
}

}  // namespace ondrel
