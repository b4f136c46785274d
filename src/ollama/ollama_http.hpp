#pragma once

// The plumbing shared by every call to the local Ollama service: the client
// settings, the address and the reading of a JSON reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/engine_address.hpp"
#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "ollama/chat.hpp"

namespace ondrel {

inline constexpr std::chrono::milliseconds kTagsTimeout = std::chrono::seconds(5);

// Sends `request` and reads its reply as one JSON value. Without any reply
// the call fails with `unreachable(client's error text)`; a status outside
// 200-299 fails with "Ollama HTTP {}" and its body is never read; a body that
// cannot be read to its end (deadline, over the client's size cap) or is not
// JSON fails with that reader's own text.
Result<Json> fetch_ollama_json(const HttpClient& client, const HttpRequest& request,
                               const std::function<std::string(const std::string&)>& unreachable);

}  // namespace ondrel
