#pragma once

// A bound on a test whose failure would otherwise be a hang: a lock that is
// never released, a pipe that is never drained, a child that never ends. When
// the test has not finished within the limit, the test binary reports which
// test hung, kills the child processes it started and exits with a failure,
// instead of sitting until the runner's own timeout says nothing useful.
//
//   TEST(Store, ConcurrentSaves) {
//     const test::Deadline deadline(std::chrono::seconds(30));
//     ...
//   }

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ondrel::test {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::string test_name_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watchdog_;
};

}  // namespace ondrel::test
