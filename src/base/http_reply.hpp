#pragma once

// What a handler answers, independent of the HTTP library underneath.

#include <optional>
#include <string>
#include <string_view>

#include "base/http_header.hpp"
#include "base/json.hpp"

namespace ondrel {

struct Reply {
  unsigned status = 200;
  HeaderList headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// Compact JSON with "application/json".
Reply json_reply(const Json& body, unsigned status = 200);
// The same for a body already written as compact JSON text.
Reply json_text_reply(std::string compact_json, unsigned status = 200);
// Plain text with "text/plain; charset=utf-8".
Reply text_reply(unsigned status, std::string body);
// A status with no body and no content type.
Reply empty_reply(unsigned status);

// The error reply of every handler: a status and {"error": message}.
struct ApiError {
  unsigned status;
  std::string message;

  operator Reply() const;  // NOLINT: an error is a reply
};

// For a fixed message text.
inline ApiError api_error(unsigned status, std::string_view message) {
  return ApiError{status, std::string(message)};
}
// For a message composed at run time; takes the text over.
inline ApiError api_error_owned(unsigned status, std::string message) {
  return ApiError{status, std::move(message)};
}

// An error reply that ends the request before its work is done, with
// nothing saved; nullopt lets the request go on. A whole reply, so that one
// with members beside "error" is a refusal too; an `ApiError` converts to it.
using Refusal = std::optional<Reply>;

}  // namespace ondrel
