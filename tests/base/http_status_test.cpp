/*
 * Pins the text form of a status: the code, a space and its phrase, or a placeholder for 599.
 */
#include "base/http_status.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(StatusWithReason, IsTheCodeAndItsStandardPhrase) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace ondrel
