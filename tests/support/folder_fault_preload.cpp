// Preloaded into the server binary (LD_PRELOAD) by the tests of its folder
// walks, to make the reads of one folder fail or wait on cue, as no real
// folder does. The standard library's walks read through readdir (not
// readdir64) and close through closedir; this library defines both ahead of
// the C library. The environment arms it:
//   FOLDER_FAULT_DIR      the folder, as the kernel names it (no links)
//   FOLDER_FAULT_KIND     "pause": each walk of the folder waits at its first
//                         read until FOLDER_FAULT_RELEASE exists;
//                         "fail": each walk gets the folder's first entry,
//                         then EIO, as a folder on a failing disk does;
//                         "end": each walk gets the first entry, then the end
//   FOLDER_FAULT_STRUCK   created when a read waits, fails or ends early
// Every other folder reads as before.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

enum class Kind { none, pause, fail, end };

struct Fault {
  Kind kind = Kind::none;
  std::string folder;
  std::string struck;
  std::string release;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Kind kind_named(const std::string& name) {
  if (name == "pause") return Kind::pause;
  if (name == "fail") return Kind::fail;
  if (name == "end") return Kind::end;
  return Kind::none;
}

const Fault& fault() {
  static const Fault armed{kind_named(environment("FOLDER_FAULT_KIND")),
                           environment("FOLDER_FAULT_DIR"), environment("FOLDER_FAULT_STRUCK"),
                           environment("FOLDER_FAULT_RELEASE")};
  return armed;
}

// The open streams seen so far, and whether each reads the folder. Never
// destroyed: a thread may still read a folder while the process exits.
struct Streams {
  std::mutex mutex;
  std::unordered_map<DIR*, bool> of_folder;
};
Streams& streams() {
  static Streams* const seen = new Streams;
  return *seen;
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

dirent* next_readdir(DIR* dir) {
  static const auto real = next_definition<dirent* (*)(DIR*)>("readdir");
  return real(dir);
}

// The folder a stream reads, as the kernel names its descriptor.
std::string folder_of(DIR* dir) {
  const std::string link = "/proc/self/fd/" + std::to_string(::dirfd(dir));
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

struct Read {
  bool of_folder;
  bool first;
};
Read read_of(DIR* dir) {
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  const auto [stream, fresh] = s.of_folder.try_emplace(dir, false);
  if (fresh) stream->second = folder_of(dir) == fault().folder;
  return {stream->second, fresh};
}

void strike() {
  const int fd = ::open(fault().struck.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void wait_for_release() {
  while (::access(fault().release.c_str(), F_OK) != 0) {
    const timespec interval{0, 10'000'000};
    ::nanosleep(&interval, nullptr);
  }
}

bool is_dot_or_dot_dot(const dirent* entry) {
  return std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
}

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
  const Kind kind = fault().kind;
  if (kind == Kind::none) return next_readdir(dir);
  const Read read = read_of(dir);
  if (!read.of_folder) return next_readdir(dir);
  if (kind == Kind::pause) {
    if (read.first) {
      strike();
      wait_for_release();
    }
    return next_readdir(dir);
  }
  if (!read.first) {
    strike();
    if (kind == Kind::fail) errno = EIO;
    return nullptr;
  }
  dirent* entry = next_readdir(dir);
  while (entry != nullptr && is_dot_or_dot_dot(entry)) entry = next_readdir(dir);
  return entry;
}

extern "C" int closedir(DIR* dir) {
  static const auto real = next_definition<int (*)(DIR*)>("closedir");
  if (fault().kind != Kind::none) {
    Streams& s = streams();
    std::lock_guard lock(s.mutex);
    s.of_folder.erase(dir);
  }
  return real(dir);
}
