#pragma once

// What a hub repository's listing offers for download, and where each file
// is asked for and kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace ondrel {

// The marker a finished hub download leaves in its model folder.
inline constexpr std::string_view kCompleteMarker = ".complete.json";
// A file while its body is arriving: its final path and this.
inline constexpr std::string_view kPartSuffix = ".part";

struct HubFile {
  std::string path;        // relative, as listed
  std::uint64_t size = 0;  // 0 when the listing gives none
};

// Whether a listed path names a file worth fetching that stays inside the
// model folder: one of the model suffixes, not hidden, relative, without a
// ".." component and without control characters.
bool is_downloadable_path(std::string_view path);

// The listing's downloadable files, in listing order.
std::vector<HubFile> downloadable_files(const Json& listing);

std::string hub_listing_url(std::string_view endpoint, std::string_view repo);
// Each segment of `path` is percent-encoded; the "/" between them stay.
std::string hub_file_url(std::string_view endpoint, std::string_view repo, std::string_view path);

}  // namespace ondrel
