#pragma once

// Watching processes that a test did not start itself (the server's
// children, the stand-ins they leave running) and ending them afterwards.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "support/recorded_lines.hpp"

namespace ondrel::test {

// True while a process of that id exists (a zombie counts).
inline bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// True once the process has ended (a zombie that nobody has reaped yet, or
// gone altogether), without reaping it; false when `timeout` runs out first.
inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // "pid (name) state ...": the name may hold blanks and brackets.
    const auto name_end = line.rfind(')');
    if (name_end != std::string::npos && line.substr(name_end + 1, 3) == " Z ") return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Kills, when the test ends, every process whose "pid" a line of `record`
// names: the stand-ins run in sessions of their own or are left running by
// design, and would otherwise outlive the server.
class RecordedProcessReaper {
 public:
  explicit RecordedProcessReaper(std::filesystem::path record) : record_(std::move(record)) {}
  ~RecordedProcessReaper() {
    for (const Json& line : recorded_lines(record_)) {
      const auto pid = as_non_negative_integer(find_key(line, "pid"));
      if (!pid || *pid <= 1) continue;
      ::kill(static_cast<pid_t>(*pid), SIGKILL);
      // Reaps it when it is a child of the test itself; ECHILD otherwise.
      ::waitpid(static_cast<pid_t>(*pid), nullptr, 0);
    }
  }
  RecordedProcessReaper(const RecordedProcessReaper&) = delete;
  RecordedProcessReaper& operator=(const RecordedProcessReaper&) = delete;

 private:
  std::filesystem::path record_;
};

}  // namespace ondrel::test
