#pragma once

// Whole-file reads and writes with plain system calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// What the file system tells of one version of a file. Every change to a file
// moves its change time (which no program can set back) or replaces its inode,
// so equal stamps mean equal content, as long as the change time had moved on
// by a full timestamp step (see file_timestamp_step) when the content was read.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;   // since the epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` when it is a regular file (links followed).
std::optional<FileStamp> stamp_regular_file(const std::filesystem::path& path);

// The step in which the file system behind `stamp` moves file times: whole
// seconds or hundredths where the stamps show only those digits, else the
// kernel's clock tick, from which file times are taken.
std::int64_t file_timestamp_step_ns(const FileStamp& stamp);

// Whether content read at `read_at_ns` (the real-time clock, taken before the
// read) under `stamp` is sure to change the stamp with any later change: true
// once the change time lies two steps before the read, so that a later change
// cannot fall into the step the stamp shows.
bool stamp_is_settled(const FileStamp& stamp, std::int64_t read_at_ns);

struct StampedContent {
  std::string bytes;
  FileStamp stamp;  // taken when the file was opened
  // Whether any later change of the file will change its stamp
  // (`stamp_is_settled` with the time just before the open).
  bool settled = false;
};

// Whether `path` is a regular file, links followed: a folder, a dangling
// link or an entry that cannot be examined is none.
bool names_regular_file(const std::filesystem::path& path);

// The whole content of `path` when it is a regular file (links followed);
// nullopt when it is missing, unreadable or anything else: a FIFO or a device
// is never read, so a stray one cannot hang the request.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
std::optional<StampedContent> read_stamped_regular_file(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace ondrel
