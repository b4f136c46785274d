#include "base/blocking_pool.hpp"

#include <chrono>
#include <thread>

namespace ondrel {
namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}

void BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Idle workers that have not woken yet still count as idle: only start a
  // thread when there are more waiting jobs than idle workers.
  if (jobs_.size() <= idle_) {
    wake_.notify_one();
    return;
  }
  if (threads_ < kMaxThreads) {
    ++threads_;
    // Workers are detached: the process ends without joining jobs that the
    // server abandons at shutdown (a download, an engine wait).
    std::thread([this] { work(); }).detach();
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (jobs_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

BlockingPool& blocking_pool() {
  // Never destroyed: detached workers may still use it while the process ends.
  static auto* pool = new BlockingPool();
  return *pool;
}

}  // namespace ondrel
