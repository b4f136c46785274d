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

#include "base/json.hpp"
#include "support/poll.hpp"
#include "support/recorded_lines.hpp"

namespace ondrel::test {

// True while a process of that id exists (a zombie counts).
inline bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// True once the process has ended (a zombie that nobody has reaped yet, or
// gone altogether), without reaping it; false when `timeout` runs out first.
inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout) {
  return poll_until(
      [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // "pid (name) state ...": the name may hold blanks and brackets.
        const auto name_end = line.rfind(')');
        return name_end != std::string::npos && line.substr(name_end + 1, 3) == " Z ";
      },
      timeout);
}

// True while process `pid` runs with a variable of the value `value` in its
// environment (a zombie has none left).
inline bool environment_holds(pid_t pid, const std::string& value) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos && entry.compare(equals + 1, std::string::npos, value) == 0) {
      return true;
    }
  }
  return false;
}

// Kills, when the test ends, every process whose "pid" a line of `record`
// names: the stand-ins run in sessions of their own or are left running by
// design, and would otherwise outlive the server. The stand-ins are told
// where `record` is through their environment, which tells them apart from
// a process that got the pid of one that ended earlier: pids come round
// again within a minute on a busy machine.
class RecordedProcessReaper {
 public:
  explicit RecordedProcessReaper(std::filesystem::path record) : record_(std::move(record)) {}
  ~RecordedProcessReaper() {
    for (const Json& line : recorded_lines(record_)) {
      const auto recorded = as_non_negative_integer(find_key(line, "pid"));
      if (!recorded || *recorded <= 1) continue;
      const auto pid = static_cast<pid_t>(*recorded);
      if (environment_holds(pid, record_.string())) {
        ::kill(pid, SIGKILL);
        // Reaps it when it is a child of the test itself; ECHILD otherwise.
        ::waitpid(pid, nullptr, 0);
      } else {
        // Ended already: reaped here when it is the test's own zombie.
        ::waitpid(pid, nullptr, WNOHANG);
      }
    }
  }
  RecordedProcessReaper(const RecordedProcessReaper&) = delete;
  RecordedProcessReaper& operator=(const RecordedProcessReaper&) = delete;

 private:
  std::filesystem::path record_;
};

}  // namespace ondrel::test
