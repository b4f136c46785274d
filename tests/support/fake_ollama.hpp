#pragma once

// Replies of the local language-model service, for FakeHttpService.

#include <string>

#include "base/json.hpp"
#include "support/fake_http_service.hpp"

namespace ondrel::test {

// A finished, non-streamed chat answer with `content` as the assistant text.
inline FakeReply chat_reply(const std::string& content) {
  const Json body = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
  return FakeReply::json(200, to_compact_json(body));
}

// An answer carrying {"error": error}, as the service reports a failed call.
inline FakeReply chat_error_reply(const std::string& error, int status = 200) {
  return FakeReply::json(status, to_compact_json(Json{{"error", error}}));
}

// The model list: {"models": models}.
inline FakeReply tags_reply(const Json& models) {
  return FakeReply::json(200, to_compact_json(Json{{"models", models}}));
}

}  // namespace ondrel::test
