#pragma once

// The download state of the models and the jobs that change it. Each table
// has its own lock; no operation holds both, and neither is held while a job
// is waited for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace ondrel {

// The state of one model download as the catalogue reports it.
struct DownloadEntry {
  std::string status{};  // "downloading", "paused", "completed" or "error"
  std::string current_file{};
  std::string error{};
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;
};

// One model's download job: a thread of its own and the flag that aborts it.
// Whoever takes the job out of the task table joins it.
class DownloadJob {
 public:
  DownloadJob();
  // Never waits: a job still running at shutdown is abandoned.
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Runs `work` on the job's thread, unless the job was aborted first.
  static void launch(const std::shared_ptr<DownloadJob>& job,
                     std::function<void(const DownloadJob&)> work);
  void abort() { aborted_.store(true); }
  bool aborted() const { return aborted_.load(); }
  // For clients that stop a transfer when it is set.
  const std::atomic<bool>& abort_flag() const { return aborted_; }
  // Waits until the job's thread has ended; returns at once when it never
  // ran. Not from the job's own thread.
  void join();
  // Tells the registry which job owns an entry.
  std::uint64_t serial() const { return serial_; }

 private:
  const std::uint64_t serial_;
  std::atomic<bool> aborted_{false};
  std::mutex thread_mutex_;
  std::thread thread_;
};

// Model id to its download state; in memory only.
class DownloadRegistry {
 public:
  // A fresh "downloading" entry owned by `job`, replacing any entry; nothing
  // when `job` was already aborted, so that a start overtaken by a pause or
  // by a later start never takes the entry from the job that replaced it.
  void start(const std::string& id, std::uint64_t total_bytes, const DownloadJob& job);
  // A job's write: applied only while the entry exists, still belongs to
  // the job and the job has not been aborted, so an aborted or replaced job
  // writes nothing more. False when nothing was written.
  bool update(const std::string& id, const DownloadJob& job,
              const std::function<void(DownloadEntry&)>& change);
  // "downloading" becomes "paused" with speed 0; any other state stays.
  void pause(const std::string& id);
  void remove(const std::string& id);
  std::optional<DownloadEntry> find(const std::string& id) const;
  // A copy of every entry, so that a reader that then walks the disk does
  // not hold up the jobs' writes.
  std::map<std::string, DownloadEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DownloadEntry> entries_;
  std::map<std::string, std::uint64_t> owners_;  // id to the serial of its job
};

// Model id to its download job. A job stays here after it has ended, until
// the model's next pause, delete or download takes it out.
class DownloadTaskTable {
 public:
  // Registers `job`; a job it replaces is aborted and handed back, for the
  // caller to join once the lock is released.
  std::shared_ptr<DownloadJob> put(const std::string& id, std::shared_ptr<DownloadJob> job);
  // Removes the id's job and hands it back (null when there is none).
  std::shared_ptr<DownloadJob> take(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<DownloadJob>> jobs_;
};

}  // namespace ondrel
