#pragma once

// The stand-in Ollama executable (tests/support/bin/ollama): where it lies,
// what it recorded about each start, and the clean-up of what it left running.

#include <signal.h>
#include <sys/wait.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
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

// True while a process of that id exists (a zombie counts).
inline bool process_exists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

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
