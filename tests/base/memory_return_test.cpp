#include "base/memory_return.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/blocking_pool.hpp"
#include "support/poll.hpp"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// A job run to its end, so that its thread waits idle in the pool.
void leave_an_idle_thread() {
  std::promise<void> ran;
  blocking_pool().post([&ran] { ran.set_value(); });
  ran.get_future().wait();
  ASSERT_TRUE(test::poll_until([] { return blocking_pool().idle_workers() > 0; }, 10s));
}

TEST(MemoryReturn, EveryBusyPeriodEndsByLettingThePoolsIdleThreadsGo) {
  MemoryReturn memory_return;
  // Idle threads otherwise stay for half a minute.
  for (int period = 0; period < 2; ++period) {
    SCOPED_TRACE(period);
    leave_an_idle_thread();
    memory_return.request_ended();
    EXPECT_TRUE(test::poll_until([] { return blocking_pool().idle_workers() == 0; }, 10s));
  }
}

}  // namespace
}  // namespace ondrel
