#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/unique_fd.hpp"

namespace ondrel {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNsPerSecond + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_nlink),
          static_cast<std::int64_t>(info.st_size),
          nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

}  // namespace

std::optional<FileStamp> stamp_regular_file(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  auto content = read_stamped_regular_file(path);
  if (!content) return std::nullopt;
  return std::move(content->bytes);
}

std::optional<StampedContent> read_stamped_regular_file(const std::filesystem::path& path) {
  StampedContent stamped;
  const auto stamp = read_regular_file_into(path, stamped.bytes);
  if (!stamp) return std::nullopt;
  stamped.stamp = *stamp;
  return stamped;
}

std::optional<FileStamp> read_regular_file_into(const std::filesystem::path& path,
                                                std::string& content, std::size_t spare) {
  const std::string& name = path.native();
  // The system call would stop at an embedded NUL and open another file.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so
  // that fstat can refuse it; it does not change reads of a regular file.
  const UniqueFd file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  // One byte more than the size, so that the common case ends with one read
  // that returns 0 and no reallocation; a file that grows meanwhile still
  // reads whole.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  content.reserve(capacity + spare);
  content.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      capacity *= 2;
      content.reserve(capacity + spare);
      content.resize(capacity);
    }
    const ssize_t got = ::read(file.get(), content.data() + used, capacity - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  content.resize(used);
  return stamp_of(info);
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& folder) {
  std::string text = folder.generic_string();
  while (text.size() > 1 && (text.ends_with('/') || text.ends_with("/."))) {
    text.resize(text.ends_with('/') ? text.size() - 1 : text.size() - 2);
  }
  const std::filesystem::path trimmed(text);
  if (text.empty() || text == "." || !trimmed.has_relative_path()) return std::nullopt;
  return trimmed.parent_path();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace ondrel
