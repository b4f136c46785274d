#pragma once

// A fault in the server binary's reads of one folder, for walks that no real
// folder makes fail or wait on cue: the server runs with the folder-fault
// library preloaded (folder_fault_preload.cpp) and armed by the environment
// that server_env() gives. Every other folder reads as before.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_folder.hpp"

namespace ondrel::test {

class FolderFault {
 public:
  enum class Kind {
    // Each walk of the folder holds still at its first read until release().
    pause_at_first_read,
    // Each walk gets the folder's first entry, then every read fails with
    // EIO, as a folder on a failing disk does.
    fail_after_first_entry,
    // Each walk gets the folder's first entry, then the end: the folder as
    // if it held that entry alone.
    end_after_first_entry,
  };

  // `folder` must exist.
  FolderFault(Kind kind, const std::filesystem::path& folder);

  // The environment of a server that runs with the fault.
  std::map<std::string, std::string> server_env() const;
  // Whether a server has met the fault (a read waits, failed or ended early).
  bool struck() const;
  bool wait_until_struck(std::chrono::milliseconds timeout) const;
  // Lets the reads that wait, and every later one, go on.
  void release() const;

 private:
  Kind kind_;
  std::filesystem::path folder_;
  TempFolder signals_{"ondrel-folder-fault-"};
};

}  // namespace ondrel::test
