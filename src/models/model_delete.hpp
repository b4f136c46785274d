#pragma once

// What deleting a model removes besides its download state.

#include <cstdint>
#include <filesystem>

#include "models/catalog.hpp"

namespace ondrel {

inline constexpr std::uint64_t kOllamaDeleteTimeoutSecs = 15;

// A hub model's folder (a link there is removed, never its target), or the
// pulled model through Ollama's delete. Every failure is ignored: the next
// listing shows what remains.
void remove_model_files(const CatalogEntry& row, const std::filesystem::path& models_dir,
                        std::uint16_t ollama_port);

}  // namespace ondrel
