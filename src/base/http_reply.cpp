/*
 * Builds the usual replies. The JSON ones, errors included, end in json_text_reply, so their
 * content type is set in one place.
 */
#include "base/http_reply.hpp"

namespace ondrel {

const std::string* Reply::header(std::string_view name) const { return find_header(headers, name); }

Reply json_reply(const Json& body, unsigned status) {
  return json_text_reply(to_compact_json(body), status);
}

Reply json_text_reply(std::string compact_json, unsigned status) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(compact_json)};
}

Reply text_reply(unsigned status, std::string body) {
  return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

Reply empty_reply(unsigned status) { return Reply{status, {}, {}}; }

// Lets a handler that returns Reply return an ApiError directly.
ApiError::operator Reply() const { return json_reply(Json{{"error", message}}, status); }

}  // namespace ondrel
