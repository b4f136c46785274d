#pragma once

// What the store tells the workshop list about the files it writes, so that
// the list need not read back and parse a file the server has just saved.

#include <filesystem>

#include "base/json.hpp"

namespace ondrel {

// The `WorkshopSummary` of one workshop file's JSON value, of any kind.
Json workshop_summary(const Json& document);

// Records the summary of `document`, which has just been renamed into place
// as `file`, keyed by the file's identity as it stands now (device, inode,
// size and change times). Called with the file's save lock held.
void remember_saved_summary(const std::filesystem::path& file, const Json& document);

}  // namespace ondrel
