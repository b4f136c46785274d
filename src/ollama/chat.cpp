#include "ollama/chat.hpp"

#include <cmath>

#include "base/text.hpp"
#include "ollama/ollama_http.hpp"

namespace ondrel {

// One text; the literal is split at sentence ends only to fit the page.
const std::string_view kFacilitatorSystemPrompt =
    "你是Orlanvale ONDREL 七步工作坊的「现场引导师」。"
    "学生小组正围坐在实体工作桌旁，手边有便利贴和大白板，这台电脑放在桌面上作为你们的实时语音引导师。"
    "在每个环节中，请引导小组进行限时线下白板/便利贴共创（明确给出几分钟的限时建议，如「请小组进行 5 分钟头脑风暴」），并在讨论结束后提醒大家拍照上传白板与便利贴成果。"
    "请只使用自然、亲切、适合现场口头播报的中文回复（每次 2-4 句，简洁有力）。"
    "严格区分学生提交的真实材料、推论与待核实项；不要编造未发生的访谈原话或实测结论。";

namespace {

constexpr std::string_view kNoModelGiven = "未指定本地模型";
constexpr std::string_view kChatRequestFailed = "本地模型请求失败：{}";
constexpr std::string_view kChatAnswerError = "Ollama 推理错误：{}";
constexpr std::string_view kAnswerNotJson = "JSON 解析失败：{}";

// Every call asks for the same context window.
constexpr int kContextTokens = 8192;

// JSON has no NaN or infinity, so a non-finite temperature becomes null. A finite one shows its
// 32-bit rounding once widened: 0.7f is sent as about 0.699999988.
Json temperature_value(float temperature) {
  if (!std::isfinite(temperature)) return nullptr;
  return static_cast<double>(temperature);
}

Json chat_body(const ChatRequest& request) {
  Json body = Json::object();
  if (request.options.format) body["format"] = *request.options.format;
  body["messages"] = Json::array({
      Json{{"role", "system"}, {"content", request.system}},
      Json{{"role", "user"}, {"content", request.user}},
  });
  body["model"] = request.model;
  body["options"] = Json{{"num_ctx", kContextTokens},
                         {"num_predict", request.options.token_limit},
                         {"temperature", temperature_value(request.options.temperature)}};
  // fetch_ollama_json parses the whole body as one JSON value; a streamed reply holds one object
  // per line and would fail there.
  body["stream"] = false;
  body["think"] = false;
  return body;
}

// Strips every leading copy of `fence` (no blanks between copies).
std::string_view strip_leading(std::string_view text, std::string_view fence) {
  while (text.substr(0, fence.size()) == fence) text.remove_prefix(fence.size());
  return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view fence) {
  // The size test must come first: for a text shorter than the fence the subtraction would wrap
  // around and substr would throw. The leading variant needs no such test, since substr clamps its
  // length.
  while (text.size() >= fence.size() && text.substr(text.size() - fence.size()) == fence) {
    text.remove_suffix(fence.size());
  }
  return text;
}

}  // namespace

Result<std::string> ollama_chat(const ChatRequest& request, std::chrono::milliseconds timeout) {
  if (is_blank(request.model)) return Fail{std::string(kNoModelGiven)};

  HttpRequest post{"POST",
                   engine_url(request.port, "/api/chat"),
                   {{"Content-Type", "application/json"}},
                   to_compact_json(chat_body(request))};
  auto reply = fetch_ollama_json(new_http_client(timeout), post, [](const std::string& error) {
    return fill_template(kChatRequestFailed, {error});
  });
  if (!reply) return Fail{reply.error()};

  if (const std::string* error = as_text(find_key(*reply, "error"))) {
    return Fail{fill_template(kChatAnswerError, {*error})};
  }
  return trim(text_at(*reply, {"message", "content"}));
}

Result<Json> ollama_chat_json(const ChatRequest& request, std::chrono::milliseconds timeout) {
  auto answer = ollama_chat(request, timeout);
  if (!answer) return Fail{answer.error()};

  // Models like to wrap JSON in a markdown code fence despite the schema.
  std::string_view text = trim_view(*answer);
  // The longer fence goes first; stripping the bare one first would leave "json" in front of the
  // value.
  text = strip_leading(text, "```json");
  text = strip_leading(text, "```");
  text = strip_trailing(text, "```");
  text = trim_view(text);

  auto parsed = parse_json(text);
  if (!parsed) return Fail{fill_template(kAnswerNotJson, {parsed.error()})};
  return parsed;
}

EngineSettings engine_settings(const Json& primary, const Json& fallback) {
  EngineSettings settings;
  // Model and port fall back separately, so the model may come from one value and the port from
  // the other.
  const std::string* model = text_ptr_at(primary, {"engine", "model"});
  if (model == nullptr) model = text_ptr_at(fallback, {"engine", "model"});
  if (model != nullptr) settings.model = *model;
  auto port = engine_port(find_path(primary, {"engine", "port"}));
  if (!port) port = engine_port(find_path(fallback, {"engine", "port"}));
  if (port) settings.port = *port;
  return settings;
}

}  // namespace ondrel
