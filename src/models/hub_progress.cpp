#include "models/hub_progress.hpp"

#include "base/saturating.hpp"

namespace ondrel {

namespace {

constexpr double kSampleSeconds = 0.4;

}  // namespace

std::optional<std::uint64_t> TransferWindow::add(std::uint64_t bytes, Clock::time_point now) {
  window_bytes_ += bytes;
  // A clock that reads earlier than the window's start counts as no time.
  const double elapsed =
      now > sample_at_ ? std::chrono::duration<double>(now - sample_at_).count() : 0.0;
  if (elapsed < kSampleSeconds) return std::nullopt;
  const std::uint64_t speed = truncate_to_u64(static_cast<double>(window_bytes_) / elapsed);
  sample_at_ = now;
  window_bytes_ = 0;
  return speed;
}

}  // namespace ondrel
