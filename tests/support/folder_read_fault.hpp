#pragma once

// A folder whose reading misbehaves at a known point, for walks that no real
// folder makes fail or wait on cue: the test binary defines readdir itself
// (see the .cpp), and while a fault lives the reads of its one folder go wrong
// as it says; every other folder reads as before. One fault at a time.

#include <chrono>
#include <filesystem>

namespace ondrel::test {

class FolderReadFault {
 public:
  enum class Kind {
    // The folder's first entry, then every read fails with EIO, as a folder
    // on a failing disk does.
    fail_after_first_entry,
    // The folder's first read waits until release(): its walk holds still.
    pause_at_first_read,
  };

  FolderReadFault(Kind kind, const std::filesystem::path& folder);
  // Disarms, releasing a read that waits.
  ~FolderReadFault();
  FolderReadFault(const FolderReadFault&) = delete;
  FolderReadFault& operator=(const FolderReadFault&) = delete;

  // Whether a read of the folder waits, within `timeout`.
  bool wait_until_paused(std::chrono::milliseconds timeout) const;
  void release() const;
};

}  // namespace ondrel::test
