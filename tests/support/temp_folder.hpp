#pragma once

// A fresh folder below the system's temporary folder, removed afterwards, and
// the few file helpers the tests share.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/ids.hpp"

namespace ondrel::test {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "ondrel-store-")
      : path_(std::filesystem::temp_directory_path() /
              (std::string(prefix) + Uuid::random_v4().simple())) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // Without the error code a failed removal would throw out of a destructor and end the test
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  // A missing file gives an empty string, which lets callers poll for a file that is yet to be
  // written.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

// Everything below a folder, sorted: each entry's path relative to it, a link
// with " -> " and its target, so that a test sees whatever a run added there.
inline std::vector<std::string> folder_tree(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    std::string line = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) line += " -> " + std::filesystem::read_symlink(entry.path()).string();
    entries.push_back(std::move(line));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace ondrel::test
