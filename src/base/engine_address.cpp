/*
 * Builds loopback engine URLs and reads an engine's port from a JSON value or a query string.
 */
#include "base/engine_address.hpp"

#include "base/text.hpp"

namespace ondrel {

std::string engine_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::optional<std::uint16_t> engine_port(const Json* value) {
  const auto port = as_non_negative_integer(value);
  if (!port) return std::nullopt;
  // The cast wraps instead of refusing: 65537 becomes port 1 and 65536 becomes 0.
  return static_cast<std::uint16_t>(*port);
}

std::uint16_t query_port(const QueryMap& query, std::uint16_t fallback) {
  const std::string* port = find_query(query, "port");
  return port != nullptr ? parse_port(*port).value_or(fallback) : fallback;
}

}  // namespace ondrel
