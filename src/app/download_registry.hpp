#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ondrel {

// The state of one model download as the catalogue reports it.
struct DownloadEntry {
  std::string status;  // "downloading", "paused", "completed" or "error"
  std::string current_file;
  std::string error;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;
};

// Model id to its download state. A download job keeps its own handle and
// updates the registry long after the request that started it.
struct DownloadRegistry {
  std::mutex mutex;
  std::map<std::string, DownloadEntry> entries;
};

// The handle of a running download job: setting the flag aborts it.
struct DownloadTask {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct DownloadTaskTable {
  std::mutex mutex;
  std::map<std::string, DownloadTask> tasks;
};

}  // namespace ondrel
