#pragma once

// The catalogue as the front end sees it: each row's fixed texts with its
// live state from the registry, Ollama's model list, the speech runtime and
// the model folders on disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/download_registry.hpp"
#include "base/json.hpp"

namespace ondrel {

// What the listing knows besides the registry and the disk.
struct CatalogContext {
  std::filesystem::path models_dir;
  std::vector<std::string> ollama_models;  // the names Ollama lists
  bool speech_runtime_present = false;
  std::string recommended_model_id;  // of the hardware probe
};

// The ten row objects in table order, from a copy of the registry's entries:
// the disk walks run without its lock.
Json build_model_catalog(const DownloadRegistry& registry, const CatalogContext& context);

// Adds the sizes of every file below `folder` to `bytes` and sets
// `has_part_file` when one of them ends in ".part". Linked folders are
// counted as entries of their own, never walked into.
void add_folder_usage(const std::filesystem::path& folder, std::uint64_t& bytes,
                      bool& has_part_file);

// One decimal place of downloaded / total as a percentage, at most 100.
double download_percent(std::uint64_t downloaded, std::uint64_t total);

}  // namespace ondrel
