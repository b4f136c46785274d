#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/download_registry.hpp"
#include "app/server_config.hpp"
#include "store/workshop_store.hpp"

namespace ondrel {

struct PdfRenders;  // src/pdf: what the PDF renders share

// The shared state every handler receives. Built once at start-up; only the
// contents of the two download tables, of the store and of the PDF renders
// change afterwards, each under its own locks. Workshops are not held here:
// every request reads and writes its file through the store.
struct AppState {
  ServerConfig config;
  std::shared_ptr<WorkshopStore> store;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<DownloadRegistry> downloads;
  std::shared_ptr<DownloadTaskTable> download_tasks;
  std::shared_ptr<PdfRenders> pdf_renders;
};

}  // namespace ondrel
