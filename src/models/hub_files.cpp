/*
 * Filters a repository listing down to the files to fetch and builds the URLs for the listing and
 * for each file. downloadable_files passes each listed path through is_downloadable_path before it
 * becomes a HubFile, so code that joins these paths to a folder relies on that filter. The
 * functions keep no state.
 */
#include "models/hub_files.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace ondrel {

namespace {

constexpr std::array<std::string_view, 5> kModelSuffixes = {".safetensors", ".json", ".txt",
                                                            ".model", ".bin"};
constexpr std::string_view kListingUrl = "{}/api/models/{}/tree/main?recursive=true";
constexpr std::string_view kFileUrl = "{}/{}/resolve/main/{}";
// RFC 3986's unreserved characters go into a URL as they are.
constexpr std::string_view kUnreserved = "-._~";

// The comparison is case-sensitive: "a.json" passes, "a.JSON" does not.
bool has_model_suffix(std::string_view path) {
  return std::any_of(kModelSuffixes.begin(), kModelSuffixes.end(),
                     [&](std::string_view suffix) { return path.ends_with(suffix); });
}

bool has_control_character(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would all compare
    // below 0x20; the cast keeps such names allowed.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A root ("/x", "\x") or a drive ("C:x", "C:\x") anchors a path elsewhere.
bool is_anchored(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool has_parent_component(std::string_view path) {
  // Whole components are compared, split at either slash: "a/../b" is refused, "a..b/c" is not.
  // The last component has no separator after it and is tested before the loop ends.
  for (std::size_t start = 0;;) {
    const auto end = path.find_first_of("/\\", start);
    if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

bool is_downloadable_path(std::string_view path) {
  return has_model_suffix(path) && !path.starts_with('.') && !is_anchored(path) &&
         !has_parent_component(path) && !has_control_character(path);
}

std::vector<HubFile> downloadable_files(const Json& listing) {
  std::vector<HubFile> files;
  if (!listing.is_array()) return files;
  for (const Json& element : listing) {
    // A recursive listing also names folders, which have another type.
    if (text_or(find_key(element, "type")) != "file") continue;
    const std::string* path = as_text(find_key(element, "path"));
    if (path == nullptr || !is_downloadable_path(*path)) continue;
    // A size that is missing or not a non-negative integer becomes 0, which the download reads as
    // unknown.
    files.push_back({*path, as_non_negative_integer(find_key(element, "size")).value_or(0)});
  }
  return files;
}

std::string hub_listing_url(std::string_view endpoint, std::string_view repo) {
  return fill_template(kListingUrl, {endpoint, repo});
}

std::string hub_file_url(std::string_view endpoint, std::string_view repo, std::string_view path) {
  std::string encoded;
  for (std::size_t start = 0;;) {
    const auto end = path.find('/', start);
    // Encoding the path in one go would turn its slashes into %2F. By segment, "a b/c.json"
    // becomes "a%20b/c.json".
    encoded += percent_encode(path.substr(start, end == std::string_view::npos ? end : end - start),
                              kUnreserved);
    if (end == std::string_view::npos) break;
    encoded += '/';
    start = end + 1;
  }
  // The repo goes in unencoded, so the slash between its account and name survives.
  return fill_template(kFileUrl, {endpoint, repo, encoded});
}

}  // namespace ondrel
