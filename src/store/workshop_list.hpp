#pragma once

#include <filesystem>
#include <vector>

#include "base/json.hpp"
#include "store/workshop_store.hpp"

namespace ondrel {

// One `WorkshopSummary` for every readable "*.json" file of the workshops
// folder, newest first. Never fails: unreadable entries are passed over.
std::vector<Json> list_workshop_summaries(WorkshopStore& store);

// The `WorkshopSummary` of one workshop file's JSON value, of any kind.
Json workshop_summary(const Json& document);
// The same of a workshop file's text, read by `parser`: refused where
// `parse_json` refuses it, but only the summary's members are built. The
// parser can tell the text's form afterwards.
Result<Json> parse_workshop_summary(JsonDocumentParser& parser, const std::string& text);

// Orders summaries by their `updatedAt` text, greatest first, stable.
void sort_by_updated_at(std::vector<Json>& summaries);

}  // namespace ondrel
