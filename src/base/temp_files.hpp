#pragma once

// Files that live only while one job runs (speech, PDF) and the whole-file
// reads and writes whose failures the caller shows with the system's text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ondrel {

// The operating system's temporary folder as an absolute path: TMPDIR when it
// names a folder, else /tmp.
std::filesystem::path temporary_folder();

// The whole content of the regular file at `path`, or the system's error text.
Result<std::string> read_file_reporting(const std::filesystem::path& path);

// Creates `path`, which must not exist yet, readable by us alone, and writes
// `bytes` to it; the system's error text on failure, after which nothing of
// the file is left.
std::optional<std::string> write_new_private_file(const std::filesystem::path& path,
                                                  std::string_view bytes);

// Removes a file or folder with everything in it; a failure changes nothing
// for the caller.
void remove_quietly(const std::filesystem::path& path);

}  // namespace ondrel
