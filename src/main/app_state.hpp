#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "models/download_registry.hpp"

namespace ondrel {

// The shared state every handler receives. Built once at start-up; only the
// contents of the two download tables change afterwards, each under its own
// lock. Workshops are not held here: every request reads and writes its file.
struct AppState {
  std::filesystem::path base_dir;       // the current folder at start-up
  std::filesystem::path workshops_dir;  // holds one JSON file per workshop
  std::filesystem::path output_dir;     // snapshots, report and PDF copies
  std::filesystem::path models_dir;     // downloaded models
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<DownloadRegistry> downloads;
  std::shared_ptr<DownloadTaskTable> download_tasks;
  std::uint16_t port = 0;
};

}  // namespace ondrel
