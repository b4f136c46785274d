#pragma once

// Which local chat models the Ollama service has, and the engine status the
// front end shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace ondrel {

// One installed local chat model.
struct LocalModelInfo {
  std::string name;         // never empty
  std::uint64_t size = 0;   // bytes, never 0
  std::string digest;       // the first 12 characters of Ollama's digest
  std::string modified_at;  // as Ollama wrote it
};

struct EngineStatus {
  bool ok = false;  // the service answered its model list
  std::uint16_t port = 0;
  std::vector<LocalModelInfo> models;
  std::string active_model;
  std::string message;
};

// {"digest", "modified_at", "name", "size"}
Json to_json(const LocalModelInfo& model);
// {"activeModel", "message", "models", "ok", "port"}
Json to_json(const EngineStatus& status);

// The local chat models of a /api/tags reply, in the service's order:
// remote, embedding and sizeless entries are left out.
std::vector<LocalModelInfo> local_chat_models(const Json& tags_reply);

// The model the server would chat with: the requested one when listed, else
// "qwen3.5:4b", else the first "qwen3.5" model, else the first. Empty for an
// empty list.
std::string choose_active_model(const std::vector<LocalModelInfo>& models,
                                std::string_view requested);

// GET /api/tags on 127.0.0.1:port within 5 seconds. Blocks its thread.
Result<std::vector<LocalModelInfo>> ollama_list_tags(std::uint16_t port);

// Never fails: a service that does not answer is reported inside the status.
EngineStatus ollama_engine_status(std::uint16_t port, std::string_view requested_model);

}  // namespace ondrel
