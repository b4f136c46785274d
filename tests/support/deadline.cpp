#include "support/deadline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ondrel::test {

namespace {

// The parent pid from /proc/<pid>/stat, whose second field (the command name)
// may itself hold blanks and parentheses.
pid_t parent_of(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// Servers and fake engines would outlive the exit otherwise; those that lead
// their own process group take the group with them.
void kill_children() {
  const pid_t self = ::getpid();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_of(entry.path() / "stat") != self) continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    if (::getpgid(child) == child) ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
}

}  // namespace

Deadline::Deadline(std::chrono::milliseconds limit) {
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test_name_ = std::string(test->test_suite_name()) + "." + test->name();
  }
  watchdog_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    if (finished_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "\n%s: not finished within %lld ms; it hangs. Failing the run.\n",
                 test_name_.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    kill_children();
    std::_Exit(EXIT_FAILURE);
  });
}

Deadline::~Deadline() {
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  watchdog_.join();
}

}  // namespace ondrel::test
