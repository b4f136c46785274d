#include "base/temp_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_io.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace ondrel {

std::filesystem::path temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  // A relative folder is resolved against the current one: "tmp" in /srv gives /srv/tmp.
  auto absolute = std::filesystem::absolute(folder, error);
  return error ? std::filesystem::path("/tmp") : absolute;
}

Result<std::string> read_file_reporting(const std::filesystem::path& path) {
  if (auto content = read_regular_file(path)) return std::move(*content);
  // The reader keeps its reasons to itself; the system tells them again.
  if (path.native().find('\0') != std::string::npos) return Fail{os_error_text(EINVAL)};
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return Fail{os_error_text(errno)};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Fail{os_error_text(errno)};
  // Opening worked although the reader gave up, so the kind of file picks the text: EISDIR for a
  // folder, EIO for a regular file, EINVAL for the rest.
  return Fail{os_error_text(S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? EIO : EINVAL)};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace ondrel
