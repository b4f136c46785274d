#pragma once

// The one way the server talks to the local language model: one
// non-streaming chat request to the Ollama service on 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/engine_defaults.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace ondrel {

// The system message of every call of the step generators, the report and
// the step engine.
extern const std::string_view kFacilitatorSystemPrompt;

struct ChatOptions {
  float temperature = 0.0f;      // sent as this 32-bit value widened to 64 bits
  std::int32_t token_limit = 0;  // sent as `num_predict`
  std::optional<Json> format;    // the JSON schema of the answer, when given
};

struct ChatRequest {
  std::string model;  // sent unchanged
  std::string system;
  std::string user;
  std::uint16_t port = kDefaultOllamaPort;
  ChatOptions options;
};

// Which model and which Ollama port a request works with; an empty model
// means none is chosen.
struct EngineSettings {
  std::string model;
  std::uint16_t port = kDefaultOllamaPort;
};

// How long a chat call waits for the model's whole answer. Tests pass a
// shorter deadline, so that a hanging service is seen without the full wait.
inline constexpr std::chrono::milliseconds kChatTimeout = std::chrono::seconds(180);

// The model's answer, trimmed (possibly empty), or an error text. Blocks up to
// `timeout`: call it from a pool thread.
Result<std::string> ollama_chat(const ChatRequest& request,
                                std::chrono::milliseconds timeout = kChatTimeout);

// The answer without code fences, parsed as one JSON value of any kind.
Result<Json> ollama_chat_json(const ChatRequest& request,
                              std::chrono::milliseconds timeout = kChatTimeout);

// Model and port each from the primary value's `engine` first, then from the
// fallback's; a port counts only as a non-negative integer, cut to 16 bits.
EngineSettings engine_settings(const Json& primary, const Json& fallback);

}  // namespace ondrel
