#include "base/engine_address.hpp"
#include "voice/handlers.hpp"
#include "voice/voice_engine.hpp"

namespace ondrel {

Reply voice_status_handler(const AppState& state, const QueryMap& query) {
  return json_reply(to_json(
      voice_engine_status(state.config.base_dir, query_port(query, kDefaultVoiceEnginePort))));
}

Reply voice_start_handler(const AppState& state, const Json& body) {
  const auto port = engine_port(find_key(body, "port")).value_or(kDefaultVoiceEnginePort);
  auto status = ensure_voice_engine(state.config.base_dir, port, state.engines->voice);
  if (!status) return api_error_owned(500, status.error());
  return json_reply(to_json(*status));
}

}  // namespace ondrel
