#pragma once

// The stand-in Ollama executable (tests/support/bin/ollama): where it lies
// and what it recorded about each start. Its starts are ended with a
// RecordedProcessReaper over the same record.

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/json.hpp"
#include "support/poll.hpp"
#include "support/recorded_lines.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {

// The folder holding the stand-in `ollama`, for PATH.
inline std::filesystem::path fake_ollama_bin_dir() { return support_dir() / "bin"; }

// Each start is recorded as one line: {"pid", "argv", "OLLAMA_HOST",
// "OLLAMA_NO_CLOUD", "OLLAMA_NOPRUNE", "stdin", "stdout", "stderr",
// "own_session"}.
//
// The recorded starts once there are at least `count` of them, or what there
// is when `timeout` runs out: the stand-in writes its line only after the
// interpreter is up, which may be after its start has already returned.
inline std::vector<Json> wait_for_fake_ollama_starts(const std::filesystem::path& record,
                                                     std::size_t count,
                                                     std::chrono::milliseconds timeout) {
  std::vector<Json> starts;
  poll_until(
      [&] {
        starts = recorded_lines(record);
        return starts.size() >= count;
      },
      timeout);
  return starts;
}

}  // namespace ondrel::test
