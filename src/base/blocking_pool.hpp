#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ondrel {

// The threads on which handlers, outbound calls and child-process waits run.
// A language-model call can hold its thread for minutes, so the pool grows on
// demand instead of queueing behind slow jobs; idle threads leave after a
// while, so an idle server keeps only a few.
class BlockingPool {
 public:
  // Beyond this many threads jobs wait in line.
  static constexpr std::size_t kMaxThreads = 1024;

  void post(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// The process's one pool.
BlockingPool& blocking_pool();

}  // namespace ondrel
