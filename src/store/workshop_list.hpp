#pragma once

#include <filesystem>
#include <vector>

#include "base/json.hpp"

namespace ondrel {

// One `WorkshopSummary` for every readable "*.json" file of the folder, newest
// first. Never fails: unreadable entries are passed over.
std::vector<Json> list_workshop_summaries(const std::filesystem::path& workshops_dir);

// Orders summaries by their `updatedAt` text, greatest first, stable.
void sort_by_updated_at(std::vector<Json>& summaries);

}  // namespace ondrel
