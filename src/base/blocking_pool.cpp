#include "base/blocking_pool.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/allocator.hpp"

namespace ondrel {
namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

void BlockingPool::post(std::function<void()> job) {
  const std::lock_guard lock(mutex_);
  if (!idle_.empty()) {
    IdleWorker* worker = idle_.back();
    idle_.pop_back();
    worker->job = std::move(job);
    worker->wake.notify_one();
    return;
  }
  jobs_.push_back(std::move(job));
  if (threads_ < kMaxThreads) {
    ++threads_;
    // Workers are detached: the process ends without joining jobs that the
    // server abandons at shutdown (a download, an engine wait).
    std::thread([this] { work(); }).detach();
  }
}

std::size_t BlockingPool::idle_workers() {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

void BlockingPool::release_idle_workers() {
  const std::lock_guard lock(mutex_);
  for (IdleWorker* worker : idle_) {
    worker->released = true;
    worker->wake.notify_one();
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> job;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    } else {
      IdleWorker self;
      idle_.push_back(&self);
      self.wake.wait_for(lock, kIdleLifetime,
                         [&self] { return self.job != nullptr || self.released; });
      if (self.job == nullptr) {
        // Not handed a job, so still in the list.
        std::erase(idle_, &self);
        --threads_;
        lock.unlock();
        note_arena_use();
        return;
      }
      job = std::move(self.job);
    }
    lock.unlock();
    job();
    job = nullptr;
    note_arena_use();
    lock.lock();
  }
}

BlockingPool& blocking_pool() {
  // Never destroyed: detached workers may still use it while the process ends.
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace ondrel
