/*
 * Finds the temporary folder, creates private files, reads files whole and removes what is left.
 * Reading and writing hand failures back as the system's error text, while the folder lookup falls
 * back to /tmp and removal stays silent. No list of created files is kept, so whoever creates one
 * must also remove it.
 */
#include "base/temp_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<std::string> write_new_private_file(const std::filesystem::path& path,
                                                  std::string_view bytes) {
  if (path.native().find('\0') != std::string::npos) return os_error_text(EINVAL);
  // O_EXCL and O_NOFOLLOW: in a shared temporary folder a name planted by
  // someone else is never written through.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return os_error_text(errno);
  if (!write_all(file.get(), bytes) || !file.close()) {
    // Saved first, because unlink may overwrite errno.
    const int error_number = errno;
    ::unlink(path.c_str());
    return os_error_text(error_number);
  }
  return std::nullopt;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace ondrel
