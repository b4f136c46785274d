#pragma once

// What the store tells the workshop list about the files it writes, so that
// the list need not parse again a file the server has just saved.

#include <filesystem>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// The `WorkshopSummary` of one workshop file's JSON value, of any kind.
Json workshop_summary(const Json& document);

// Records the summary of `document`, which is about to be written to `file`
// as `bytes`; the list uses it whenever it reads exactly those bytes there.
void remember_summary(const std::filesystem::path& file, std::string_view bytes,
                      const Json& document);

}  // namespace ondrel
