#include "base/memory_return.hpp"

#include <chrono>

#include "base/allocator.hpp"
#include "base/blocking_pool.hpp"

namespace ondrel {

namespace {
constexpr auto kMemoryReturnDelay = std::chrono::milliseconds(500);
}

MemoryReturn::~MemoryReturn() {
  stop();
  if (watcher_.joinable()) watcher_.join();
}

void MemoryReturn::request_ended() {
  note_arena_use();
  if (!requests_ended_.load(std::memory_order_relaxed)) requests_ended_ = true;
  if (pending_.load(std::memory_order_relaxed)) return;
  const std::lock_guard lock(mutex_);
  if (stopping_ || pending_.exchange(true)) return;
  if (watcher_.joinable()) watcher_.join();
  requests_ended_ = false;  // the moment starts after the request that set it
  watcher_ = std::thread([this] { watch_period(); });
}

void MemoryReturn::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_one();
}

void MemoryReturn::watch_period() {
  std::unique_lock lock(mutex_);
  if (!await_quiet_period(lock)) return;
  // A request ending from here on starts a new period.
  pending_ = false;
  blocking_pool().post([] { return_freed_memory(); });
}

bool MemoryReturn::await_quiet_period(std::unique_lock<std::mutex>& lock) {
  bool pool_released = false;
  for (;;) {
    if (stopped_.wait_for(lock, kMemoryReturnDelay, [this] { return stopping_; })) return false;
    if (requests_ended_.exchange(false)) {
      pool_released = false;
    } else if (!pool_released) {
      blocking_pool().release_idle_workers();
      pool_released = true;
    } else {
      return true;
    }
  }
}

}  // namespace ondrel
