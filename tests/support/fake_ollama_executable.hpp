#pragma once

// The stand-in Ollama executable (tests/support/bin/ollama): where it lies,
// what it recorded about each start, and the clean-up of what it left running.

#include <signal.h>
#include <sys/wait.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {

// The folder holding the stand-in `ollama`, for PATH.
inline std::filesystem::path fake_ollama_bin_dir() { return support_dir() / "bin"; }

// One start as the stand-in recorded it: {"pid", "argv", "OLLAMA_HOST",
// "OLLAMA_NO_CLOUD", "OLLAMA_NOPRUNE", "stdin", "stdout", "stderr",
// "own_session"}.
inline std::vector<Json> fake_ollama_starts(const std::filesystem::path& record) {
  std::vector<Json> starts;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_json(line)) starts.push_back(std::move(parsed.value()));
  }
  return starts;
}

// The recorded starts once there are at least `count` of them, or what there
// is when `timeout` runs out: the stand-in writes its line only after the
// interpreter is up, which may be after its start has already returned.
inline std::vector<Json> wait_for_fake_ollama_starts(const std::filesystem::path& record,
                                                     std::size_t count,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto starts = fake_ollama_starts(record);
  while (starts.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    starts = fake_ollama_starts(record);
  }
  return starts;
}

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

// Kills every stand-in that `record` names when the test ends; they run in
// sessions of their own and would otherwise outlive the server.
class FakeOllamaReaper {
 public:
  explicit FakeOllamaReaper(std::filesystem::path record) : record_(std::move(record)) {}
  ~FakeOllamaReaper() {
    for (const Json& start : fake_ollama_starts(record_)) {
      const auto pid = as_non_negative_integer(find_key(start, "pid"));
      if (!pid || *pid <= 1) continue;
      ::kill(static_cast<pid_t>(*pid), SIGKILL);
      // Reaps it when it is a child of the test itself; ECHILD otherwise.
      ::waitpid(static_cast<pid_t>(*pid), nullptr, 0);
    }
  }
  FakeOllamaReaper(const FakeOllamaReaper&) = delete;
  FakeOllamaReaper& operator=(const FakeOllamaReaper&) = delete;

 private:
  std::filesystem::path record_;
};

}  // namespace ondrel::test
