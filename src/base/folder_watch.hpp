#pragma once

// Which entries of one folder have changed, from the kernel's notifications
// (inotify). Every change made through the folder to an entry, or to the
// folder's list of entries, is queued by the kernel before the call that made
// it returns; so a `catch_up` that begins after that call sees it. Not seen:
// changes made through a hard link in another folder or behind a symbolic
// link, and writes through a memory map until the file is closed.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ondrel {

class FolderWatch {
 public:
  // Starts watching at once; when that fails, each `catch_up` tries again.
  explicit FolderWatch(std::filesystem::path folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Takes in every event the kernel has queued so far and returns the number
  // of the last: numbers grow with every event, and every event of a change
  // that was complete before this call began has a number at most the result.
  // While the folder cannot be watched (it is missing, was moved or replaced,
  // or the kernel has no watch to spare), or when the kernel dropped events,
  // every entry counts as changed at that moment.
  std::uint64_t catch_up();

  struct LastEvent {
    std::uint64_t number = 0;  // 0: nothing happened to the entry since watching began
    std::string moved_from;    // when that event renamed another entry of the folder to it
  };
  // The last event, as of the last `catch_up`, that touched the entry `name`.
  LastEvent last_event(const std::string& name) const;

 private:
  bool start();
  void stop();
  void take_in(const char* buffer, std::size_t size);
  void lose_everything();

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t last_number_ = 0;
  std::uint64_t lost_at_ = 0;  // the number of the last moment events may have been lost
  std::unordered_map<std::string, LastEvent> entries_;
  // The first half of a rename, until its second half arrives.
  std::uint32_t move_cookie_ = 0;
  std::string moved_name_;
};

}  // namespace ondrel
