#include "base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "support/poll.hpp"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// Workers outlive a test and keep a pointer to their pool: never destroyed.
BlockingPool& fresh_pool() { return *new BlockingPool(); }

// What the jobs of a test share with it. Held by the jobs too, so that a test
// that fails early leaves them nothing dangling; opened when the test ends, so
// that no job stays blocked.
class Jobs {
 public:
  // Counts a job as running, then blocks it until `open`.
  void run_and_hold() {
    std::unique_lock lock(mutex_);
    ++running_;
    threads_.insert(std::this_thread::get_id());
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ++finished_;
    changed_.notify_all();
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // False when fewer than `n` jobs are running after `timeout`.
  bool wait_running(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return running_ >= n; });
  }
  bool wait_finished(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_ >= n; });
  }
  std::size_t running() {
    const std::lock_guard lock(mutex_);
    return running_;
  }
  std::set<std::thread::id> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t running_ = 0;
  std::size_t finished_ = 0;
  std::set<std::thread::id> threads_;
};

struct OpenAtEnd {
  std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();
  ~OpenAtEnd() { jobs->open(); }
};

void post_held(BlockingPool& pool, const std::shared_ptr<Jobs>& jobs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) pool.post([jobs] { jobs->run_and_hold(); });
}

bool wait_idle(BlockingPool& pool, std::size_t count) {
  return test::poll_until([&] { return pool.idle_workers() == count; }, 10s, 1ms);
}

TEST(BlockingPool, JobsThatBlockNeverQueueBehindEachOther) {
  BlockingPool& pool = fresh_pool();
  OpenAtEnd held;
  constexpr std::size_t kJobs = 300;
  post_held(pool, held.jobs, kJobs);
  // Every job runs at once, each on a thread of its own.
  ASSERT_TRUE(held.jobs->wait_running(kJobs)) << held.jobs->running() << " of " << kJobs;
  EXPECT_EQ(held.jobs->threads().size(), kJobs);
  held.jobs->open();
  EXPECT_TRUE(held.jobs->wait_finished(kJobs));
  EXPECT_TRUE(wait_idle(pool, kJobs));
}

TEST(BlockingPool, IdleWorkersTakeNewJobsBeforeTheSizeGrows) {
  BlockingPool& pool = fresh_pool();
  constexpr std::size_t kJobs = 8;
  OpenAtEnd first;
  post_held(pool, first.jobs, kJobs);
  ASSERT_TRUE(first.jobs->wait_running(kJobs));
  first.jobs->open();
  ASSERT_TRUE(wait_idle(pool, kJobs));

  // As many jobs again: they run on the threads that were waiting, no others.
  OpenAtEnd second;
  post_held(pool, second.jobs, kJobs);
  ASSERT_TRUE(second.jobs->wait_running(kJobs));
  EXPECT_EQ(second.jobs->threads(), first.jobs->threads());
  EXPECT_EQ(pool.idle_workers(), 0u);
}

TEST(BlockingPool, ReleasingLetsTheIdleWorkersGoAndLeavesTheBusyOnes) {
  BlockingPool& pool = fresh_pool();
  OpenAtEnd done;
  OpenAtEnd busy;
  post_held(pool, done.jobs, 3);
  post_held(pool, busy.jobs, 1);
  ASSERT_TRUE(done.jobs->wait_running(3));
  ASSERT_TRUE(busy.jobs->wait_running(1));
  done.jobs->open();
  ASSERT_TRUE(wait_idle(pool, 3));

  pool.release_idle_workers();
  EXPECT_TRUE(wait_idle(pool, 0));
  // The busy worker stays: once its job ends it waits for the next one.
  busy.jobs->open();
  EXPECT_TRUE(wait_idle(pool, 1));
  // And jobs still find a thread.
  OpenAtEnd later;
  post_held(pool, later.jobs, 2);
  EXPECT_TRUE(later.jobs->wait_running(2));
}

TEST(BlockingPool, AJobCanPostAnotherAndWaitForIt) {
  BlockingPool& pool = fresh_pool();
  auto nested = std::make_shared<Jobs>();
  OpenAtEnd outer;
  pool.post([&pool, nested, jobs = outer.jobs] {
    pool.post([nested] { nested->run_and_hold(); });
    // Blocks this worker until the nested job, on a thread of its own, ran.
    if (nested->wait_running(1)) jobs->run_and_hold();
  });
  EXPECT_TRUE(outer.jobs->wait_running(1));
  nested->open();
}

TEST(BlockingPool, JobsBeyondTheThreadLimitWaitInLineAndThenRun) {
  BlockingPool& pool = fresh_pool();
  OpenAtEnd held;
  constexpr std::size_t kLimit = BlockingPool::kMaxThreads;
  constexpr std::size_t kExtra = 5;
  post_held(pool, held.jobs, kLimit + kExtra);
  ASSERT_TRUE(held.jobs->wait_running(kLimit));
  // The ones past the limit have no thread to run on yet.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(held.jobs->running(), kLimit);
  held.jobs->open();
  EXPECT_TRUE(held.jobs->wait_finished(kLimit + kExtra));
  EXPECT_EQ(held.jobs->threads().size(), kLimit);
}

}  // namespace
}  // namespace ondrel
