#pragma once

// The job behind one accepted download: it brings a catalogue model onto the
// machine and keeps the model's registry entry up to date. The entry is its
// only output.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/download_registry.hpp"
#include "base/engine_process_slot.hpp"
#include "base/result.hpp"
#include "models/catalog.hpp"

namespace ondrel {

struct DownloadJobInput {
  std::string model_id;
  CatalogEntry row;
  std::string hub_endpoint;  // hub rows only
  std::filesystem::path models_dir;
  std::uint16_t ollama_port = 0;  // Ollama rows only
  // Where an Ollama that the job starts is held (Ollama rows only).
  std::shared_ptr<EngineProcessSlot> ollama_slot;
  std::shared_ptr<DownloadRegistry> registry;
};

// Runs on the job's own thread. An aborted job writes nothing more, neither
// progress nor its final status.
void run_model_download(const DownloadJobInput& input, const DownloadJob& job);

// The Ollama way: success, or the message the entry's `error` shows.
Status pull_ollama_model(const DownloadJobInput& input, const DownloadJob& job);

}  // namespace ondrel
