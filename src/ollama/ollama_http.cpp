#include "ollama/ollama_http.hpp"

#include "base/http_status.hpp"
#include "base/text.hpp"

namespace ondrel {

std::string ollama_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

HttpClient ollama_client(std::chrono::milliseconds timeout) {
  HttpClientOptions options = new_http_client(1).options();
  options.timeout = timeout;
  return HttpClient(std::move(options));
}

Result<Json> fetch_ollama_json(const HttpClient& client, const HttpRequest& request,
                               const std::function<std::string(const std::string&)>& unreachable) {
  const std::size_t cap = client.options().max_body_bytes;
  std::string body;
  bool over_cap = false;
  auto reply = client.stream(
      request,
      [](const HttpResponse& head) { return head.status >= 200 && head.status <= 299; },
      [&](std::string_view piece) {
        if (piece.size() > cap - body.size()) {
          over_cap = true;
          return false;
        }
        body.append(piece);
        return true;
      });
  if (!reply) return Fail{unreachable(reply.error())};
  if (reply->status < 200 || reply->status > 299) {
    return Fail{fill_template("Ollama HTTP {}", {status_with_reason(reply->status)})};
  }
  if (over_cap) return Fail{"response body exceeds " + std::to_string(cap) + " bytes"};
  if (reply->body_error) return Fail{*reply->body_error};
  return parse_json(body);
}

}  // namespace ondrel
