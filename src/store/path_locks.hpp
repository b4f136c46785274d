#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ondrel {

// One mutex per path, made on first use and kept for the life of the owner.
class PathLocks {
 public:
  std::mutex& for_path(const std::filesystem::path& path);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace ondrel
