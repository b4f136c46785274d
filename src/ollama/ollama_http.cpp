#include "ollama/ollama_http.hpp"

#include "base/http_status.hpp"
#include "base/text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kStatusFailed = "Ollama HTTP {}";

}  // namespace

Result<Json> fetch_ollama_json(const HttpClient& client, const HttpRequest& request,
                               const std::function<std::string(const std::string&)>& unreachable) {
  // A failed status is judged by its status line alone; its body is never read.
  auto reply =
      client.send(request, [&](const HttpResponse& head) { return is_success_status(head.status); });
  if (!reply) return Fail{unreachable(reply.error())};
  if (!is_success_status(reply->status)) {
    return Fail{fill_template(kStatusFailed, {status_with_reason(reply->status)})};
  }
  if (reply->body_error) return Fail{*reply->body_error};
  return parse_json(reply->body);
}

}  // namespace ondrel
