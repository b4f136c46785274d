#include "support/folder_read_fault.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace ondrel::test {

namespace {

using Kind = FolderReadFault::Kind;

// The armed fault; `armed` lets the reads of an unarmed process go straight
// through without the lock.
struct Armed {
  Kind kind;
  std::string folder;
  int entries_given = 0;
  bool paused = false;
  bool released = false;
};
std::mutex mutex;
std::condition_variable changed;
std::optional<Armed> fault;
std::atomic<bool> armed{false};

using Readdir = dirent* (*)(DIR*);

Readdir libc_readdir() {
  static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  return real;
}

// The folder a directory stream reads, as the kernel names its descriptor.
std::string folder_of(DIR* dir) {
  const std::string link = "/proc/self/fd/" + std::to_string(::dirfd(dir));
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool is_dot_or_dot_dot(const dirent* entry) {
  return std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
}

// The faulty read of `dir`, or nullopt when the fault is not about it.
std::optional<dirent*> faulty_read(DIR* dir) {
  std::unique_lock lock(mutex);
  if (!fault || folder_of(dir) != fault->folder) return std::nullopt;
  if (fault->kind == Kind::pause_at_first_read) {
    if (!fault->paused) {
      fault->paused = true;
      changed.notify_all();
      changed.wait(lock, [] { return !fault || fault->released; });
    }
    return std::nullopt;
  }
  dirent* entry = libc_readdir()(dir);
  while (entry != nullptr && is_dot_or_dot_dot(entry)) entry = libc_readdir()(dir);
  if (entry != nullptr && fault->entries_given++ == 0) return entry;
  errno = EIO;
  return nullptr;
}

}  // namespace

FolderReadFault::FolderReadFault(Kind kind, const std::filesystem::path& folder) {
  std::lock_guard lock(mutex);
  if (fault) throw std::logic_error("one folder read fault at a time");
  fault = Armed{.kind = kind, .folder = std::filesystem::canonical(folder).string()};
  armed = true;
}

FolderReadFault::~FolderReadFault() {
  std::lock_guard lock(mutex);
  fault.reset();
  armed = false;
  changed.notify_all();
}

bool FolderReadFault::wait_until_paused(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [] { return fault->paused; });
}

void FolderReadFault::release() const {
  std::lock_guard lock(mutex);
  fault->released = true;
  changed.notify_all();
}

}  // namespace ondrel::test

// Every readdir of the test binary, the standard library's folder walks
// included, comes here before the C library's.
extern "C" dirent* readdir(DIR* dir) {
  if (ondrel::test::armed.load()) {
    if (const auto faulty = ondrel::test::faulty_read(dir)) return *faulty;
  }
  return ondrel::test::libc_readdir()(dir);
}
