#pragma once

// Files that live only while one job runs (speech, PDF) and the whole-file
// read whose failure the caller shows with the system's text.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace ondrel {

// The operating system's temporary folder as an absolute path: TMPDIR when it
// names a folder, else /tmp.
std::filesystem::path temporary_folder();

// The whole content of the regular file at `path`, or the system's error text.
Result<std::string> read_file_reporting(const std::filesystem::path& path);

// Removes a file or folder with everything in it; a failure changes nothing
// for the caller.
void remove_quietly(const std::filesystem::path& path);

}  // namespace ondrel
