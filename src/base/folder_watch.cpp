/*
 * Numbers the inotify events of one folder and keeps the latest number for each entry name.
 * catch_up drains the non-blocking descriptor through take_in, which fills entries_, and
 * last_event reads that map under the same mutex. An fd_ of -1 is the shared sign that watching
 * has ended: catch_up then records a loss and tries to start again.
 */
#include "base/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace ondrel {
namespace {

constexpr std::uint32_t kEntryEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// The kernel sends IN_IGNORED and IN_UNMOUNT unasked, so start does not request them.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

FolderWatch::FolderWatch(std::filesystem::path folder) : folder_(std::move(folder)) { start(); }

FolderWatch::~FolderWatch() { stop(); }

bool FolderWatch::start() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (::inotify_add_watch(
          fd_, folder_.c_str(),
          kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK) < 0) {
    stop();
    return false;
  }
  return true;
}

void FolderWatch::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FolderWatch::lose_everything() {
  // Raising one number outdates every entry without walking the map: with last_number_ at 7 the
  // loss becomes 8, and last_event reports 8 for an entry last touched at 5.
  lost_at_ = ++last_number_;
  move_cookie_ = 0;
  moved_name_.clear();
}

std::uint64_t FolderWatch::catch_up() {
  const std::lock_guard lock(mutex_);
  // Room for at least 64 events; read fails with EINVAL when not even the next one fits.
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  while (fd_ >= 0) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) {
      stop();
      break;
    }
    take_in(buffer, static_cast<std::size_t>(got));
  }
  if (fd_ < 0) {
    // Whatever happened while nothing watched is unknown; a change from now
    // on is seen, or the next call counts everything as changed again.
    lose_everything();
    start();
  }
  return last_number_;
}

void FolderWatch::take_in(const char* buffer, std::size_t size) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    at += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      lose_everything();
      continue;
    }
    if (event->mask & kFolderGone) {
      // The watch follows a moved folder, which is no longer the one named.
      stop();
      // Events left in the buffer are dropped, since catch_up finds fd_ closed and counts
      // everything as changed.
      return;
    }
    if (event->len == 0) continue;
    const std::string name(event->name);  // padded with NULs
    LastEvent& entry = entries_[name];
    entry.number = ++last_number_;
    entry.moved_from.clear();
    if (event->mask & IN_MOVED_FROM) {
      move_cookie_ = event->cookie;
      moved_name_ = name;
    } else if (event->mask & IN_MOVED_TO) {
      // Both halves of a rename carry one cookie; a file moved in from another folder matches
      // none, so moved_from stays empty.
      if (move_cookie_ != 0 && event->cookie == move_cookie_) entry.moved_from = moved_name_;
      move_cookie_ = 0;
      moved_name_.clear();
    }
  }
}

FolderWatch::LastEvent FolderWatch::last_event(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto it = entries_.find(name);
  if (it == entries_.end() || it->second.number <= lost_at_) return {lost_at_, {}};
  return it->second;
}

}  // namespace ondrel
