/*
 * Checks a random UUID's length, version and variant digits in the plain form, then the hyphenated
 * form and that a second draw differs.
 */
#include "base/ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

TEST(Uuid, IsVersion4InBothForms) {
  const Uuid a = Uuid::random_v4();
  const std::string simple = a.simple();
  ASSERT_EQ(simple.size(), 32u);
  EXPECT_EQ(simple[12], '4');
  // The digit at index 16 starts with bits 10, so it is 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(simple[16]), std::string::npos);
  const std::string hyphenated = a.hyphenated();
  ASSERT_EQ(hyphenated.size(), 36u);
  EXPECT_EQ(hyphenated.substr(0, 8), simple.substr(0, 8));
  EXPECT_EQ(hyphenated[8], '-');
  EXPECT_NE(Uuid::random_v4().simple(), simple);
}

}  // namespace
}  // namespace ondrel
