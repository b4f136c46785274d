#pragma once

// What the store tells the workshop list about the files it writes, so that
// the list need not read back and parse a file the server has just saved.

#include <filesystem>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// The `WorkshopSummary` of one workshop file's JSON value, of any kind.
Json workshop_summary(const Json& document);

// Records the summary of `document`, which has just been written to `file` as
// `bytes`; the list uses it while the file still holds exactly those bytes.
void remember_saved_summary(const std::filesystem::path& file, std::string_view bytes,
                            const Json& document);

}  // namespace ondrel
