#include "models/pull_progress.hpp"

#include "base/json.hpp"
#include "base/saturating.hpp"
#include "base/text.hpp"

namespace ondrel {

namespace {

constexpr double kSampleSeconds = 0.5;

}  // namespace

Status PullProgressReader::feed(std::string_view chunk, Clock::time_point now, const Apply& apply) {
  // Each chunk is decoded on its own: a character cut between two chunks
  // becomes replacement characters rather than stalling the reader.
  pending_.append(replace_invalid_utf8(chunk));
  std::size_t start = 0;
  for (auto end = pending_.find('\n'); end != std::string::npos;
       start = end + 1, end = pending_.find('\n', start)) {
    Status handled = handle_line(std::string_view(pending_).substr(start, end - start), now, apply);
    if (!handled) return handled;
  }
  pending_.erase(0, start);
  return {};
}

Status PullProgressReader::handle_line(std::string_view raw, Clock::time_point now,
                                       const Apply& apply) {
  const std::string_view line = trim_view(raw);
  if (line.empty()) return {};
  const auto parsed = parse_json(line);
  if (!parsed) return {};
  if (const std::string* error = as_text(find_key(*parsed, "error"))) return Fail{*error};

  PullProgressLine progress;
  progress.status = text_or(find_key(*parsed, "status"));
  progress.completed = as_non_negative_integer(find_key(*parsed, "completed")).value_or(0);
  progress.total = as_non_negative_integer(find_key(*parsed, "total")).value_or(0);
  progress.speed_bps = sample_speed(progress.completed, now);
  apply(progress);
  return {};
}

std::uint64_t PullProgressReader::sample_speed(std::uint64_t completed, Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - sample_at_).count();
  // A 0 also means that no sample is due. A count below the last sample would wrap in the unsigned
  // subtraction, so it gives 0 and leaves the sample in place.
  if (elapsed < kSampleSeconds || completed < sampled_bytes_) return 0;
  // From 1,000,000 to 3,000,000 bytes in 0.5 s gives 4,000,000 bytes per second.
  const double speed = static_cast<double>(completed - sampled_bytes_) / elapsed;
  sample_at_ = now;
  sampled_bytes_ = completed;
  return truncate_to_u64(speed);
}

}  // namespace ondrel
