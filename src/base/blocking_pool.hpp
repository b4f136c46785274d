#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ondrel {

// The threads on which handlers, outbound calls and child-process waits run.
// A language-model call can hold its thread for minutes, so the pool grows on
// demand instead of queueing behind slow jobs; idle threads leave after a
// while, or when the server has gone quiet, so an idle server keeps only a
// few. Each thread notes its arena for the allocator's memory return after
// every job and as it leaves (what it keeps, a parser's buffers, is freed as
// it ends).
class BlockingPool {
 public:
  // Beyond this many threads jobs wait in line.
  static constexpr std::size_t kMaxThreads = 1024;

  void post(std::function<void()> job);

  // How many workers wait for a job now.
  std::size_t idle_workers();

  // Lets every worker that waits for a job leave now instead of after its
  // idle lifetime.
  void release_idle_workers();

 private:
  // A worker waiting for a job, which `post` hands to it directly.
  struct IdleWorker {
    std::condition_variable wake;
    std::function<void()> job;
    bool released = false;
  };

  void work();

  std::mutex mutex_;
  // The most recently idle last: a job goes to the worker whose stack and
  // caches are still warm, and the ones left at the bottom are the ones that
  // time out.
  std::vector<IdleWorker*> idle_;
  std::deque<std::function<void()>> jobs_;  // only while no worker is idle
  std::size_t threads_ = 0;
};

// The process's one pool.
BlockingPool& blocking_pool();

}  // namespace ondrel
