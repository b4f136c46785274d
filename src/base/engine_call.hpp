#pragma once

// One JSON exchange with a local service on 127.0.0.1: the request sent, the
// status judged, a 2xx body read through the client's size cap and parsed.
// Callers word each way it can fail in their own texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel {

// Image generation and voice turns may take this long, reply included.
inline constexpr std::chrono::seconds kEngineCallTimeout{120};

enum class EngineFailure {
  unreachable,  // no status line arrived: refused, deadline, broken connection
  bad_status,   // a status outside 200..299, whose body is not read
  unreadable,   // the body could not be read to its end, or is no JSON
};

struct EngineCall {
  std::optional<Json> reply;  // the parsed body of a 2xx answer
  EngineFailure failure = EngineFailure::unreachable;
  // The client's or the parser's own text; for bad_status the status code,
  // a blank and its reason phrase ("503 Service Unavailable").
  std::string detail;
};

// How a route answers the ways an engine call fails, all with one status:
// an unreachable engine with a text whose place is filled with the engine's
// port or with the client's text, a failed status with a text whose place is
// filled with the status and its reason phrase, and an unreadable reply with
// the reader's own text.
struct EngineFailureReplies {
  unsigned status;
  std::string_view unreachable;
  bool unreachable_names_port;
  std::string_view bad_status;
};

// The error a failed `call` to the engine on `port` is answered with.
ApiError engine_failure_error(const EngineFailureReplies& replies, const EngineCall& call,
                              std::uint16_t port);

// Sends `request` with `client`. A status outside 200..299 is judged by its
// status line alone: its body is never read.
EngineCall call_local_json(const HttpClient& client, const HttpRequest& request);

// POSTs `json_body` (compact JSON text) to `path` of the engine on `port`
// with a fresh client: no proxy, no redirects, `timeout` over the whole call.
EngineCall post_engine_json(std::uint16_t port, std::string_view path, std::string json_body,
                            std::chrono::milliseconds timeout = kEngineCallTimeout);

}  // namespace ondrel
