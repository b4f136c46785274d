#pragma once

// What the store and the workshop list tell each other about the files the
// server writes, so that neither parses again a file the server has just saved.

#include <filesystem>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// The `WorkshopSummary` of one workshop file's JSON value, of any kind.
Json workshop_summary(const Json& document);

// Records the summary of `document`, whose file form (`to_pretty_json`) is
// `bytes` and which `file` holds or is about to hold; the list uses it
// whenever it reads exactly those bytes there.
void remember_summary(const std::filesystem::path& file, std::string_view bytes,
                      const Json& document);

// Whether `bytes`, read from `file`, are exactly what this server wrote there:
// then they are the document's file form (`to_pretty_json`) and need no parse.
bool is_saved_form(const std::filesystem::path& file, std::string_view bytes);

}  // namespace ondrel
