#pragma once

// Whole-file reads and writes with plain system calls.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// The whole content of `path` when it is a regular file (links followed);
// nullopt when it is missing, unreadable or anything else: a FIFO or a device
// is never read, so a stray one cannot hang the request.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace ondrel
