#include "main/handlers.hpp"

namespace ondrel {

Reply health_handler(const AppState& state) {
  const auto uptime = std::chrono::steady_clock::now() - state.started_at;
  return json_reply(Json{
      {"ok", true},
      {"server", kServerName},
      {"uptimeSecs", std::chrono::duration_cast<std::chrono::seconds>(uptime).count()},
      {"version", kServerVersion},
  });
}

}  // namespace ondrel
