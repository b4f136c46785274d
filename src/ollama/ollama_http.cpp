#include "ollama/ollama_http.hpp"

#include "base/engine_call.hpp"
#include "base/text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kStatusFailed = "Ollama HTTP {}";

}  // namespace

Result<Json> fetch_ollama_json(const HttpClient& client, const HttpRequest& request,
                               const std::function<std::string(const std::string&)>& unreachable) {
  EngineCall call = call_local_json(client, request);
  if (call.reply) return std::move(*call.reply);
  switch (call.failure) {
    case EngineFailure::unreachable:
      return Fail{unreachable(call.detail)};
    case EngineFailure::bad_status:
      return Fail{fill_template(kStatusFailed, {call.detail})};
    case EngineFailure::unreadable:
      break;
  }
  return Fail{std::move(call.detail)};
}

}  // namespace ondrel
