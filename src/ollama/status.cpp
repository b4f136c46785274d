#include "ollama/status.hpp"

#include "base/engine_defaults.hpp"
#include "base/text.hpp"
#include "ollama/ollama_http.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kPreferredFamily = "qwen3.5";

constexpr std::string_view kUnreachable = "无法连接本地 Ollama ({}): {}";
constexpr std::string_view kNotDetected = "未检测到 127.0.0.1:{} 上的本地 Ollama 引擎";
constexpr std::string_view kNoChatModel = "本地 Ollama 已连接，但未检测到对话模型权重";
constexpr std::string_view kReady = "本地引擎就绪 · {}";
// Enough to tell models apart on screen; the full digest is noise there.
constexpr std::size_t kDigestChars = 12;

// The entry when it is a model on this machine that can chat.
std::optional<LocalModelInfo> local_chat_model(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* name = as_text(find_key(entry, "name"));
  if (name == nullptr || name->empty()) return std::nullopt;
  // A missing, malformed or zero size drops the entry, which keeps LocalModelInfo's promise that
  // size is never 0.
  const auto size = as_non_negative_integer(find_key(entry, "size"));
  if (!size || *size == 0) return std::nullopt;
  // Cloud models are listed beside local ones but run elsewhere.
  if (as_text(find_key(entry, "remote_host")) != nullptr) return std::nullopt;
  // Either remote key alone is enough to drop the entry.
  if (as_text(find_key(entry, "remote_model")) != nullptr) return std::nullopt;
  // Embedding models cannot chat.
  if (ascii_lower(*name).find("embed") != std::string::npos) return std::nullopt;

  LocalModelInfo model;
  model.name = *name;
  model.size = *size;
  // Cut by code points, not bytes, so that no multi-byte character is split.
  model.digest = std::string(take_code_points(text_or(find_key(entry, "digest")), kDigestChars));
  model.modified_at = text_or(find_key(entry, "modified_at"));
  return model;
}

}  // namespace

Json to_json(const LocalModelInfo& model) {
  return Json{{"digest", model.digest},
              {"modified_at", model.modified_at},
              {"name", model.name},
              {"size", model.size}};
}

Json to_json(const EngineStatus& status) {
  Json models = Json::array();
  for (const auto& model : status.models) models.push_back(to_json(model));
  return Json{{"activeModel", status.active_model},
              {"message", status.message},
              {"models", std::move(models)},
              {"ok", status.ok},
              {"port", status.port}};
}

std::vector<LocalModelInfo> local_chat_models(const Json& tags_reply) {
  std::vector<LocalModelInfo> models;
  const Json* entries = find_key(tags_reply, "models");
  // A reply without a models array counts as an empty list, not as a failure, so the status still
  // says ok.
  if (entries == nullptr || !entries->is_array()) return models;
  for (const Json& entry : *entries) {
    if (auto model = local_chat_model(entry)) models.push_back(std::move(*model));
  }
  return models;
}

std::string choose_active_model(const std::vector<LocalModelInfo>& models,
                                std::string_view requested) {
  if (models.empty()) return {};
  const auto first_where = [&](auto&& matches) -> const LocalModelInfo* {
    for (const auto& model : models) {
      if (matches(model.name)) return &model;
    }
    return nullptr;
  };
  const LocalModelInfo* chosen = nullptr;
  if (!requested.empty()) {
    chosen = first_where([&](const std::string& n) { return n == requested; });
  }
  if (chosen == nullptr) {
    chosen = first_where([](const std::string& n) { return n == kDefaultChatModel; });
  }
  if (chosen == nullptr) {
    chosen = first_where([](const std::string& n) { return n.starts_with(kPreferredFamily); });
  }
  return chosen != nullptr ? chosen->name : models.front().name;
}

Result<std::vector<LocalModelInfo>> ollama_list_tags(std::uint16_t port) {
  const std::string url = engine_url(port, "/api/tags");
  auto reply = fetch_ollama_json(new_http_client(kTagsTimeout), HttpRequest{"GET", url, {}, {}},
                                 [&](const std::string& error) {
                                   return fill_template(kUnreachable, {url, error});
                                 });
  if (!reply) return Fail{reply.error()};
  return local_chat_models(*reply);
}

EngineStatus ollama_engine_status(std::uint16_t port, std::string_view requested_model) {
  EngineStatus status;
  status.port = port;
  auto models = ollama_list_tags(port);
  // The detailed error text is dropped: a refused connection, a bad status and an unreadable body
  // all give the same message, with ok left false.
  if (!models) {
    status.message = fill_template(kNotDetected, {std::to_string(port)});
    return status;
  }
  status.ok = true;
  status.models = std::move(*models);
  if (status.models.empty()) {
    status.message = std::string(kNoChatModel);
    return status;
  }
  // This may differ from the requested model when that one is not listed; the message names the
  // model really chosen.
  status.active_model = choose_active_model(status.models, requested_model);
  status.message = fill_template(kReady, {status.active_model});
  return status;
}

}  // namespace ondrel
