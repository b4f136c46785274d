// The speed samples of a hub file's body.

#include "models/hub_progress.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Clock = TransferWindow::Clock;

TEST(TransferWindow, SamplesOnceTheWindowIsFourTenthsOfASecondOld) {
  constexpr std::uint64_t MB = 1'000'000;
  const Clock::time_point opened{};
  TransferWindow window(opened);
  EXPECT_EQ(window.add(MB, opened + 100ms), std::nullopt);
  EXPECT_EQ(window.add(MB, opened + 300ms), std::nullopt);
  EXPECT_EQ(window.add(MB, opened + 500ms), 6 * MB);  // 3 MB over 0.5 s
  // The next window starts empty at 0.5 s.
  EXPECT_EQ(window.add(MB, opened + 899ms), std::nullopt);
  EXPECT_EQ(window.add(0, opened + 900ms), 2'500'000u);
  // A window with nothing in it still samples, as 0.
  EXPECT_EQ(window.add(0, opened + 1300ms), 0u);
}

TEST(TransferWindow, ClockGoingBackCountsAsNoTimeAndHugeRatesStopAtTheTop) {
  const Clock::time_point opened = Clock::time_point{} + 10s;
  TransferWindow window(opened);
  EXPECT_EQ(window.add(5, opened - 1s), std::nullopt);

  TransferWindow fast(opened);
  EXPECT_EQ(fast.add(std::numeric_limits<std::uint64_t>::max(), opened + 400ms),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace ondrel
