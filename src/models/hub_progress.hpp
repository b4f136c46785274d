#pragma once

// The speed samples of one hub file's body: at most one every 0.4 s, each
// over what arrived since the previous one.

#include <chrono>
#include <cstdint>
#include <optional>

namespace ondrel {

class TransferWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // `opened_at`: when the part file was opened, the first window's start.
  explicit TransferWindow(Clock::time_point opened_at) : sample_at_(opened_at) {}

  // Counts `bytes` just written. Once the window is 0.4 s old or older its
  // speed in bytes per second is returned (0 is a speed too) and the next
  // window starts empty at `now`.
  std::optional<std::uint64_t> add(std::uint64_t bytes, Clock::time_point now);

 private:
  Clock::time_point sample_at_;
  std::uint64_t window_bytes_ = 0;
};

}  // namespace ondrel
