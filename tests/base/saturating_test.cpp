#include "base/saturating.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(SaturatingAdd, StopsAtTheEndsOfTheSignedRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t a, b, sum;
  } cases[] = {
      {2, 3, 5},          {-2, 3, 1},         {kMax, 0, kMax},      {kMax - 1, 1, kMax},
      {kMax, 1, kMax},    {kMax, kMax, kMax}, {kMin + 1, -1, kMin}, {kMin, -1, kMin},
      {kMin, kMin, kMin}, {kMax, kMin, -1},   {kMin, kMax, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

}  // namespace
}  // namespace ondrel
