#include "base/os_error.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(OsErrorText, IsTheSystemTextWithTheNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ondrel
