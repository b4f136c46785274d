#include "ollama/handlers.hpp"

#include "base/text.hpp"
#include "ollama/ollama_http.hpp"
#include "ollama/process_start.hpp"
#include "ollama/status.hpp"

namespace ondrel {

Reply engine_status_handler(const AppState&, const QueryMap& query) {
  const std::string* port = find_query(query, "port");
  const std::string* model = find_query(query, "model");
  return json_reply(to_json(ollama_engine_status(
      port ? parse_port(*port).value_or(kDefaultOllamaPort) : kDefaultOllamaPort,
      model ? *model : std::string())));
}

Reply engine_start_handler(const AppState&, const Json& body) {
  auto status = ollama_ensure_started(engine_start_port(body));
  if (!status) return api_error_owned(500, status.error());
  return json_reply(to_json(*status));
}

}  // namespace ondrel
