#include "voice/handlers.hpp"

#include "app/not_implemented.hpp"

namespace ondrel {

Reply voice_status_handler(const AppState&, const QueryMap&) { return not_implemented(); }
Reply voice_start_handler(const AppState&, const Json&) { return not_implemented(); }
Reply tts_handler(const AppState&, const Json&) { return not_implemented(); }
Reply voice_duplex_handler(const AppState&, const std::string&, std::uint64_t, const Json&) {
  return not_implemented();
}

}  // namespace ondrel
