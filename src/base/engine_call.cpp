#include "base/engine_call.hpp"

#include <utility>

#include "base/engine_address.hpp"
#include "base/http_client.hpp"
#include "base/http_status.hpp"
#include "base/text.hpp"

namespace ondrel {
namespace {

EngineCall failed(EngineFailure failure, std::string detail) {
  EngineCall call;
  call.failure = failure;
  call.detail = std::move(detail);
  return call;
}

}  // namespace

EngineCall call_local_json(const HttpClient& client, const HttpRequest& request) {
  auto response =
      client.send(request, [](const HttpResponse& head) { return is_success_status(head.status); });
  if (!response) return failed(EngineFailure::unreachable, response.error());
  if (!is_success_status(response->status)) {
    return failed(EngineFailure::bad_status, status_with_reason(response->status));
  }
  if (response->body_error) return failed(EngineFailure::unreadable, *response->body_error);
  auto parsed = parse_json(response->body);
  if (!parsed) return failed(EngineFailure::unreadable, parsed.error());
  EngineCall call;
  call.reply = std::move(parsed.value());
  return call;
}

ApiError engine_failure_error(const EngineFailureReplies& replies, const EngineCall& call,
                              std::uint16_t port) {
  switch (call.failure) {
    case EngineFailure::unreachable:
      return api_error_owned(
          replies.status,
          fill_template(replies.unreachable,
                        {replies.unreachable_names_port ? std::to_string(port) : call.detail}));
    case EngineFailure::bad_status:
      return api_error_owned(replies.status, fill_template(replies.bad_status, {call.detail}));
    case EngineFailure::unreadable:
      break;
  }
  return api_error_owned(replies.status, call.detail);
}

EngineCall post_engine_json(std::uint16_t port, std::string_view path, std::string json_body,
                            std::chrono::milliseconds timeout) {
  const HttpRequest request{
      "POST", engine_url(port, path), {{"Content-Type", "application/json"}}, std::move(json_body)};
  return call_local_json(new_http_client(timeout), request);
}

}  // namespace ondrel
