#include "ollama/handlers.hpp"

#include "base/engine_address.hpp"
#include "ollama/ollama_http.hpp"
#include "ollama/process_start.hpp"
#include "ollama/status.hpp"

namespace ondrel {

Reply engine_status_handler(const AppState&, const QueryMap& query) {
  const std::string* model = find_query(query, "model");
  return json_reply(to_json(
      ollama_engine_status(query_port(query, kDefaultOllamaPort), model ? *model : std::string())));
}

Reply engine_start_handler(const AppState& state, const Json& body) {
  auto status = ollama_ensure_started(engine_start_port(body), state.engines->ollama);
  if (!status) return api_error_owned(500, status.error());
  return json_reply(to_json(*status));
}

}  // namespace ondrel
