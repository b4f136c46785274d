#include "ollama/handlers.hpp"

#include "base/text.hpp"
#include "ollama/ollama_http.hpp"
#include "ollama/process_start.hpp"
#include "ollama/status.hpp"

namespace ondrel {

Reply engine_status_handler(const AppState&, const QueryMap& query) {
  std::uint16_t port = kDefaultOllamaPort;
  if (const auto it = query.find("port"); it != query.end()) {
    port = parse_port(it->second).value_or(kDefaultOllamaPort);
  }
  const auto model = query.find("model");
  const std::string requested = model != query.end() ? model->second : std::string();
  return json_reply(to_json(ollama_engine_status(port, requested)));
}

Reply engine_start_handler(const AppState&, const Json& body) {
  auto status = ollama_ensure_started(engine_start_port(body));
  if (!status) return api_error_owned(500, status.error());
  return json_reply(to_json(*status));
}

}  // namespace ondrel
