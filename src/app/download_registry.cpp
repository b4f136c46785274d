#include "app/download_registry.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kStartingFile = "准备连接…";

std::atomic<std::uint64_t> next_job_serial{1};

}  // namespace

DownloadJob::DownloadJob() : serial_(next_job_serial.fetch_add(1)) {}

DownloadJob::~DownloadJob() {
  // The last reference may be dropped on the job's own thread, which cannot
  // join itself; and shutdown waits for no job.
  if (thread_.joinable()) thread_.detach();
}

void DownloadJob::launch(const std::shared_ptr<DownloadJob>& job,
                         std::function<void(const DownloadJob&)> work) {
  std::lock_guard lock(job->thread_mutex_);
  if (job->aborted()) return;
  // The thread holds the job, so a detached one never outlives its flag.
  job->thread_ = std::thread([job, work = std::move(work)] { work(*job); });
}

void DownloadJob::join() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DownloadRegistry::start(const std::string& id, std::uint64_t total_bytes,
                             const DownloadJob& job) {
  std::lock_guard lock(mutex_);
  // Read under the lock, as in update: whoever aborted the job did so first.
  if (job.aborted()) return;
  entries_[id] = DownloadEntry{.status = "downloading",
                               .current_file = std::string(kStartingFile),
                               .error = "",
                               .downloaded_bytes = 0,
                               .total_bytes = total_bytes,
                               .speed_bps = 0};
  owners_[id] = job.serial();
}

bool DownloadRegistry::update(const std::string& id, const DownloadJob& job,
                              const std::function<void(DownloadEntry&)>& change) {
  std::lock_guard lock(mutex_);
  // Read under the lock: a pause sets the flag before it takes this lock.
  if (job.aborted()) return false;
  const auto owner = owners_.find(id);
  const auto entry = entries_.find(id);
  if (owner == owners_.end() || owner->second != job.serial() || entry == entries_.end()) {
    return false;
  }
  change(entry->second);
  return true;
}

void DownloadRegistry::pause(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(id);
  if (entry == entries_.end() || entry->second.status != "downloading") return;
  entry->second.status = "paused";
  entry->second.speed_bps = 0;
}

void DownloadRegistry::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  owners_.erase(id);
}

std::optional<DownloadEntry> DownloadRegistry::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(id);
  if (entry == entries_.end()) return std::nullopt;
  return entry->second;
}

std::map<std::string, DownloadEntry> DownloadRegistry::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::shared_ptr<DownloadJob> DownloadTaskTable::put(const std::string& id,
                                                    std::shared_ptr<DownloadJob> job) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<DownloadJob>& slot = jobs_[id];
  std::shared_ptr<DownloadJob> replaced = std::move(slot);
  slot = std::move(job);
  if (replaced) replaced->abort();
  return replaced;
}

std::shared_ptr<DownloadJob> DownloadTaskTable::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return nullptr;
  std::shared_ptr<DownloadJob> job = std::move(found->second);
  jobs_.erase(found);
  return job;
}

}  // namespace ondrel
