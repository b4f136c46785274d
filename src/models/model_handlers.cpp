#include "models/handlers.hpp"

#include "base/engine_address.hpp"
#include "base/text.hpp"
#include "models/catalog.hpp"
#include "models/catalog_listing.hpp"
#include "models/downloads.hpp"
#include "models/hardware_probe.hpp"
#include "models/model_delete.hpp"
#include "ollama/chat.hpp"
#include "ollama/process_start.hpp"
#include "ollama/status.hpp"
#include "voice/speech_runtime.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kUnknownModel = "未找到模型：{}";

std::string body_id(const Json& body) { return text_or(find_key(body, "id")); }

ApiError unknown_model(const std::string& id) {
  return api_error_owned(400, fill_template(kUnknownModel, {id}));
}

Json task_reply(const Json& task) { return Json{{"ok", true}, {"task", task}}; }

std::vector<std::string> ollama_model_names(std::uint16_t port) {
  std::vector<std::string> names;
  if (auto models = ollama_list_tags(port)) {
    for (const LocalModelInfo& model : *models) names.push_back(model.name);
  }
  return names;
}

}  // namespace

Reply model_catalog_handler(const AppState& state, const QueryMap& query) {
  const std::uint16_t port = query_port(query, kDefaultOllamaPort);
  CatalogContext context;
  context.models_dir = state.config.models_dir;
  context.ollama_models = ollama_model_names(port);
  context.speech_runtime_present = find_speech_runtime(state.config.base_dir).has_value();
  // Probed once: the probe reads the system's device tables and may start
  // PowerShell.
  const HardwareProfile hardware = probe_hardware();
  context.recommended_model_id = hardware.recommended_model_id;
  Json models = build_model_catalog(*state.downloads, context);
  return json_reply(Json{{"hardware", to_json(hardware)},
                         {"models", std::move(models)},
                         {"modelsDir", replace_invalid_utf8(state.config.models_dir.native())},
                         {"ok", true}});
}

Reply start_download_handler(const AppState& state, const Json& body) {
  const std::string id = body_id(body);
  const CatalogEntry* row = find_catalog_entry(id);
  if (row == nullptr) return unknown_model(id);
  if (row->source == "bundled") {
    return json_reply(task_reply(Json{{"id", id}, {"status", "completed"}}));
  }
  (void)pause_download(*state.downloads, *state.download_tasks, id);
  start_download(*state.downloads, *state.download_tasks,
                 DownloadJobInput{.model_id = id,
                                  .row = *row,
                                  .hub_endpoint = choose_hub_endpoint(find_key(body, "mirror")),
                                  .models_dir = state.config.models_dir,
                                  .ollama_port = engine_start_port(body),
                                  // The job may outlive the request: it shares the slots.
                                  .ollama_slot = std::shared_ptr<EngineProcessSlot>(
                                      state.engines, &state.engines->ollama),
                                  .registry = state.downloads});
  return json_reply(task_reply(Json{{"id", id}, {"status", "downloading"}}));
}

Reply pause_download_handler(const AppState& state, const Json& body) {
  return json_reply(
      task_reply(pause_download(*state.downloads, *state.download_tasks, body_id(body))));
}

Reply delete_model_handler(const AppState& state, const Json& body) {
  const std::string id = body_id(body);
  (void)pause_download(*state.downloads, *state.download_tasks, id);
  const CatalogEntry* row = find_catalog_entry(id);
  if (row == nullptr) return unknown_model(id);
  remove_model_files(*row, state.config.models_dir, engine_start_port(body));
  state.downloads->remove(id);
  return json_reply(Json{{"deleted", true}, {"id", id}, {"ok", true}});
}

}  // namespace ondrel
