#pragma once

// The ten models the server knows, fixed when it is built, in listing order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

struct CatalogEntry {
  std::string id;  // "ollama:" + ollama_model, or local_folder
  std::string name;
  std::string category;  // "llm", "voice" or "image"
  std::string category_label;
  std::string source;        // "ollama", "hf-repo" or "bundled"
  std::string ollama_model;  // only for source "ollama"
  std::string repo;          // hub "account/name"; empty for source "ollama"
  std::string local_folder;  // below the models folder; empty for source "ollama"
  std::string description;
  std::string size_label;
  std::uint64_t size_bytes = 0;
  bool recommended = false;
};

inline constexpr std::size_t kCatalogSize = 10;

// The rows in table order. The hardware probe picks rows by position.
const std::array<CatalogEntry, kCatalogSize>& catalog_table();

// The row whose id equals `id` byte for byte.
const CatalogEntry* find_catalog_entry(std::string_view id);

}  // namespace ondrel
