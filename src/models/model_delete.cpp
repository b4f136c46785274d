/*
 * Removes a model's files by the source its catalogue row names: the local folder for a hub
 * repository, a delete request to the local engine for an Ollama model. Any other source changes
 * nothing.
 */
#include "models/model_delete.hpp"

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "ollama/ollama_http.hpp"

namespace ondrel {

namespace {

namespace fs = std::filesystem;

void remove_hub_folder(const fs::path& folder) {
  // The error_code overloads report failures here instead of throwing; the value is deliberately
  // not read.
  std::error_code error;
  if (!fs::exists(fs::status(folder, error))) return;
  // remove_all takes a link away without following it: the target stays.
  fs::remove_all(folder, error);
}

void delete_from_ollama(const std::string& model, std::uint16_t port) {
  const HttpClient client = new_http_client(kOllamaDeleteTimeoutSecs);
  (void)client.send(HttpRequest{"DELETE",
                                engine_url(port, "/api/delete"),
                                {{"Content-Type", "application/json"}},
                                to_compact_json(Json{{"name", model}})});
}

}  // namespace

void remove_model_files(const CatalogEntry& row, const fs::path& models_dir,
                        std::uint16_t ollama_port) {
  // local_folder is joined to models_dir, so the row must name a real subfolder: an empty one
  // would point at models_dir itself.
  if (row.source == "hf-repo") {
    remove_hub_folder(models_dir / row.local_folder);
  } else if (row.source == "ollama") {
    delete_from_ollama(row.ollama_model, ollama_port);
  }
}

}  // namespace ondrel
