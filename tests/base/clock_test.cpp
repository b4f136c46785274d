#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ondrel {
namespace {

TEST(Clock, Rfc3339WritesFractionsOnlyWhenNotZero) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 12 / 21} + hours{22} + minutes{25} + seconds{8};
  EXPECT_EQ(rfc3339(base), "2026-12-21T22:25:08+00:00");
  EXPECT_EQ(rfc3339(base + milliseconds{120}), "2026-12-21T22:25:08.120+00:00");
  EXPECT_EQ(rfc3339(base + microseconds{1}), "2026-12-21T22:25:08.000001+00:00");
  EXPECT_EQ(rfc3339(base + nanoseconds{5}), "2026-12-21T22:25:08.000000005+00:00");
}

}  // namespace
}  // namespace ondrel
