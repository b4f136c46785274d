#include "support/folder_fault.hpp"

#include "base/process.hpp"
#include "support/poll.hpp"

namespace ondrel::test {

namespace {

const char* kind_name(FolderFault::Kind kind) {
  switch (kind) {
    case FolderFault::Kind::pause_at_first_read:
      return "pause";
    case FolderFault::Kind::fail_after_first_entry:
      return "fail";
    case FolderFault::Kind::end_after_first_entry:
      return "end";
  }
  return "";
}

}  // namespace

FolderFault::FolderFault(Kind kind, const std::filesystem::path& folder)
    : kind_(kind), folder_(std::filesystem::canonical(folder)) {}

std::map<std::string, std::string> FolderFault::server_env() const {
  // A preloaded library comes before the address sanitizer's runtime, which
  // refuses to start that way unless told not to check.
  std::string asan_options = process_environment("ASAN_OPTIONS").value_or("");
  if (!asan_options.empty()) asan_options += ":";
  return {{"LD_PRELOAD", ONDREL_FOLDER_FAULT_LIBRARY},
          {"ASAN_OPTIONS", asan_options + "verify_asan_link_order=0"},
          {"FOLDER_FAULT_DIR", folder_.string()},
          {"FOLDER_FAULT_KIND", kind_name(kind_)},
          {"FOLDER_FAULT_STRUCK", (signals_.path() / "struck").string()},
          {"FOLDER_FAULT_RELEASE", (signals_.path() / "release").string()}};
}

bool FolderFault::struck() const { return std::filesystem::exists(signals_.path() / "struck"); }

bool FolderFault::wait_until_struck(std::chrono::milliseconds timeout) const {
  return poll_until([this] { return struck(); }, timeout);
}

void FolderFault::release() const { write_file(signals_.path() / "release", ""); }

}  // namespace ondrel::test
