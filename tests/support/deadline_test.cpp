#include "support/deadline.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/process.hpp"
#include "support/process_watch.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

// A test body that starts a child, records its pid and never ends.
void hang_with_a_child(const std::filesystem::path& pid_file) {
  const Deadline deadline(300ms);
  SpawnOptions options;
  options.argv = {"/bin/sleep", "30"};
  auto child = spawn_process(options);
  if (child) write_file(pid_file, std::to_string(child->pid()));
  ::pause();
}

TEST(DeadlineDeathTest, AHangingTestFailsTheRunNamesItselfAndEndsItsChildren) {
  // The "fast" style forks at the statement, so both sides know the folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const TempFolder folder("ondrel-deadline-");
  const auto pid_file = folder.path() / "child.pid";
  EXPECT_EXIT(
      hang_with_a_child(pid_file), ::testing::ExitedWithCode(EXIT_FAILURE),
      "DeadlineDeathTest.AHangingTestFailsTheRunNamesItselfAndEndsItsChildren: not finished "
      "within 300 ms");
  const pid_t child = std::atoi(read_file(pid_file).c_str());
  ASSERT_GT(child, 1);
  EXPECT_TRUE(wait_until_ended(child, 5s));
}

TEST(Deadline, ATestThatFinishesInTimeIsLeftAlone) {
  const auto start = std::chrono::steady_clock::now();
  { const Deadline deadline(50ms); }
  std::this_thread::sleep_for(100ms);
  // Still running past the limit, and the limit did not hold the test up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace ondrel::test
