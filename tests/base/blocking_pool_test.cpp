#include "base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// Workers outlive a test and keep a pointer to their pool: never destroyed.
BlockingPool& fresh_pool() { return *new BlockingPool(); }

void wait_for_idle(BlockingPool& pool, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (pool.idle_workers() != count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(pool.idle_workers(), count);
}

TEST(BlockingPool, JobsThatBlockNeverQueueBehindEachOther) {
  BlockingPool& pool = fresh_pool();
  constexpr int kJobs = 300;
  std::latch all_running(kJobs);
  std::latch release(1);
  std::atomic<int> done{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.post([&] {
      all_running.count_down();
      release.wait();
      ++done;
    });
  }
  // Every job runs at once, each on a thread of its own.
  all_running.wait();
  release.count_down();
  wait_for_idle(pool, kJobs);
  EXPECT_EQ(done, kJobs);
}

TEST(BlockingPool, AJobGoesToTheWorkerThatWasIdleLast) {
  BlockingPool& pool = fresh_pool();
  constexpr int kWorkers = 3;
  std::latch running(kWorkers);
  std::vector<std::promise<void>> finish(kWorkers);
  std::vector<std::thread::id> ids(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    pool.post([&, i, finish_now = finish[i].get_future().share()] {
      ids[i] = std::this_thread::get_id();
      running.count_down();
      finish_now.wait();
    });
  }
  running.wait();
  // They go idle one after another: 0, 2, 1.
  std::size_t idle = 0;
  for (int i : {0, 2, 1}) {
    finish[i].set_value();
    ASSERT_NO_FATAL_FAILURE(wait_for_idle(pool, ++idle));
  }
  // Each job is held, so the next one goes one worker deeper: 1, 2, 0.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (int expected : {1, 2, 0}) {
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    pool.post([ran, released] {
      ran->set_value(std::this_thread::get_id());
      released.wait();
    });
    EXPECT_EQ(ran->get_future().get(), ids[expected]);
  }
  release.set_value();
  wait_for_idle(pool, kWorkers);
}

}  // namespace
}  // namespace ondrel
