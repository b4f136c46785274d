#include "base/engine_address.hpp"
#include "image/handlers.hpp"
#include "image/image_engine.hpp"

namespace ondrel {

Reply image_status_handler(const AppState&, const QueryMap& query) {
  return json_reply(to_json(image_engine_status(query_port(query, kDefaultImageEnginePort))));
}

Reply image_start_handler(const AppState& state, const Json& body) {
  const auto port = engine_port(find_key(body, "port")).value_or(kDefaultImageEnginePort);
  auto status = ensure_image_engine(state.config.base_dir, port, state.engines->image);
  if (!status) return api_error_owned(500, status.error());
  return json_reply(to_json(*status));
}

}  // namespace ondrel
