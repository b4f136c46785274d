#pragma once

// Whole-file reads and writes with plain system calls, and the folder above
// a path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// What the file system tells of one version of a file. Every change to a file
// moves its change time (which no program can set back) or replaces its inode;
// but two changes within one tick of the file system's clock may leave equal
// stamps.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // hard links to the inode
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;   // since the epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` when it is a regular file (links followed).
std::optional<FileStamp> stamp_regular_file(const std::filesystem::path& path);

struct StampedContent {
  std::string bytes;
  FileStamp stamp;  // taken when the file was opened
};

// Whether `path` is a regular file, links followed: a folder, a dangling
// link or an entry that cannot be examined is none.
bool names_regular_file(const std::filesystem::path& path);

// The whole content of `path` when it is a regular file (links followed);
// nullopt when it is missing, unreadable or anything else: a FIFO or a device
// is never read, so a stray one cannot hang the request.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
std::optional<StampedContent> read_stamped_regular_file(const std::filesystem::path& path);
// The same read into `bytes`, whose capacity is reused (a series of large
// files then needs one buffer), with room for `spare` bytes more after the
// content; `bytes` is unspecified when nullopt is returned.
std::optional<FileStamp> read_regular_file_into(const std::filesystem::path& path,
                                                std::string& bytes, std::size_t spare = 0);

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// The folder above `folder` by its components, without looking at the disk:
// trailing separators and "." components at the end do not count as levels
// ("/srv/ws/" and "/srv/ws/." give "/srv"), one relative component gives the
// empty path, and a root, "." or the empty path has none.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& folder);

}  // namespace ondrel
