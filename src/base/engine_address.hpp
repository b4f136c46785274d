#pragma once

// Where a local engine process listens: always loopback, on the port that a
// request names or the engine's default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_router.hpp"
#include "base/json.hpp"

namespace ondrel {

// "http://127.0.0.1:{port}{path}": the port comes from requests, so the host
// is fixed here and nowhere else.
std::string engine_url(std::uint16_t port, std::string_view path);

// A port as a request body gives it: only a non-negative integer counts, and
// only its low 16 bits.
std::optional<std::uint16_t> engine_port(const Json* value);

// The `port` query parameter when it is a port number, else `fallback`.
std::uint16_t query_port(const QueryMap& query, std::uint16_t fallback);

}  // namespace ondrel
