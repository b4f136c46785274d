#include "base/http_status.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(StatusWithReason, IsTheCodeAndItsStandardPhrase) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

TEST(SuccessStatus, IsExactlyTheTwoHundreds) {
  for (const unsigned status : {0u, 199u, 300u, 304u, 404u}) {
    EXPECT_FALSE(is_success_status(status));
  }
  for (const unsigned status : {200u, 204u, 206u, 299u}) {
    EXPECT_TRUE(is_success_status(status));
  }
}

}  // namespace
}  // namespace ondrel
