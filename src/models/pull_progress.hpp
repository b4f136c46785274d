#pragma once

// Ollama's streamed pull reply: one JSON object per line, read as the chunks
// arrive, with a speed sample at most every half second.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ondrel {

// What one progress line tells; counts that are not non-negative integers
// read as 0, and `speed_bps` is 0 when the line took no sample.
struct PullProgressLine {
  std::string status;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
  std::uint64_t speed_bps = 0;
};

class PullProgressReader {
 public:
  using Clock = std::chrono::steady_clock;
  using Apply = std::function<void(const PullProgressLine&)>;

  // `reply_at`: when the reply's head arrived, the first sample's start.
  explicit PullProgressReader(Clock::time_point reply_at) : sample_at_(reply_at) {}

  // Takes one chunk of the body and handles each line it completes, in
  // order: blank and unreadable lines are skipped, the others go to
  // `apply`. A line carrying an `error` text stops the pull: the result
  // fails with that text and nothing after it is handled. Text after the
  // last line break waits for the next chunk and is never handled on its own.
  Status feed(std::string_view chunk, Clock::time_point now, const Apply& apply);

 private:
  Status handle_line(std::string_view line, Clock::time_point now, const Apply& apply);
  std::uint64_t sample_speed(std::uint64_t completed, Clock::time_point now);

  std::string pending_;
  Clock::time_point sample_at_;
  std::uint64_t sampled_bytes_ = 0;
};

}  // namespace ondrel
