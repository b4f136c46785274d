#include "store/workshop_list.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "store/summary_cache.hpp"

namespace ondrel {
namespace {

// What the summary reads of a workshop file; the rest (notes, photos: nearly
// all of its bytes) is validated, never built.
constexpr JsonKeepMember kConfirmedOnly[] = {{"confirmed"}};
constexpr JsonKeep kStepOrReport{kConfirmedOnly};
// Every member `workshop_summary` reads, with what it reads of each.
constexpr JsonKeepMember kSummaryMembers[] = {
    {"createdAt"}, {"id"},    {"members"},  {"report", &kStepOrReport}, {"steps", &kStepOrReport},
    {"teamName"},  {"title"}, {"updatedAt"}};
constexpr JsonKeep kSummaryKeep{kSummaryMembers};

// What one list reuses from file to file: the read buffer and the parser's
// buffers, each the size of the largest file, given back when the list ends.
struct ListBuffers {
  std::string bytes;
  JsonDocumentParser parser;
};

// Only a file that has no other name and is no link can be watched through
// the folder: a change through another name or to a link's target raises no
// event there.
bool watchable(const std::filesystem::directory_entry& entry, const FileStamp& stamp) {
  std::error_code error;
  return !entry.is_symlink(error) && !error && stamp.links == 1;
}

// `listed_at`: the number of the folder's last event when the list began.
std::optional<Json> read_summary(WorkshopStore& store,
                                 const std::filesystem::directory_entry& entry,
                                 std::uint64_t listed_at, ListBuffers& buffers) {
  SummaryCache& cache = store.summaries();
  const std::filesystem::path& file = entry.path();
  const std::string& path = file.native();
  const auto stamp = stamp_regular_file(file);
  if (!stamp) {
    cache.forget(path);
    return std::nullopt;
  }
  if (watchable(entry, *stamp)) {
    const std::uint64_t last_event = store.watch().last_event(file.filename().native()).number;
    if (auto summary = cache.find_trusted(path, *stamp, last_event)) return *summary;
  }

  const auto read_stamp = read_regular_file_into(file, buffers.bytes, kJsonParsePadding);
  if (!read_stamp) return std::nullopt;
  const ContentKey key = content_key(buffers.bytes);
  SummaryCache::Summary summary = cache.find(path, key);
  if (!summary) {
    // The strict parse also refuses bytes that are not UTF-8.
    auto parsed = parse_workshop_summary(buffers.parser, buffers.bytes);
    if (!parsed) return std::nullopt;
    summary = std::make_shared<const Json>(std::move(*parsed));
  }
  // Read after the list began: any change since has an event of a later number.
  std::optional<SummaryCache::Trust> trust;
  if (watchable(entry, *read_stamp)) trust = SummaryCache::Trust{*read_stamp, listed_at};
  cache.put(path, key, summary, false, trust);
  return *summary;
}

}  // namespace

Json workshop_summary(const Json& document) {
  std::uint64_t confirmed_count = 0;
  if (const Json* steps = find_key(document, "steps"); steps != nullptr && steps->is_array()) {
    for (const Json& step : *steps) {
      if (is_true(find_key(step, "confirmed"))) ++confirmed_count;
    }
  }
  // A present `updatedAt` wins even when it is not text; only a missing one
  // falls back to `createdAt`.
  const Json* updated_at = find_key(document, "updatedAt");
  if (updated_at == nullptr) updated_at = find_key(document, "createdAt");

  Json summary = Json::object();
  summary["confirmedCount"] = confirmed_count;
  summary["id"] = text_or(find_key(document, "id"));
  summary["members"] = text_or(find_key(document, "members"));
  summary["reportConfirmed"] = is_true(find_path(document, {"report", "confirmed"}));
  summary["teamName"] = text_or(find_key(document, "teamName"));
  summary["title"] = text_or(find_key(document, "title"), "未命名工作坊");
  summary["updatedAt"] = text_or(updated_at);
  return summary;
}

Result<Json> parse_workshop_summary(JsonDocumentParser& parser, const std::string& text) {
  auto kept = parser.parse_kept(text, kSummaryKeep);
  if (!kept) return Fail{kept.error()};
  return workshop_summary(*kept);
}

std::vector<Json> list_workshop_summaries(WorkshopStore& store) {
  std::vector<Json> summaries;
  ListBuffers buffers;
  std::error_code error;
  const std::uint64_t listed_at = store.watch().catch_up();
  std::filesystem::directory_iterator entries(store.workshops_dir(), error);
  if (error) return summaries;
  // An error part-way ends the scan with what was gathered.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::path& file = entries->path();
    // Only "json", byte for byte.
    if (file_extension(file.filename().native()) != "json") continue;
    if (auto summary = read_summary(store, *entries, listed_at, buffers))
      summaries.push_back(std::move(*summary));
  }
  sort_by_updated_at(summaries);
  return summaries;
}

void sort_by_updated_at(std::vector<Json>& summaries) {
  // std::string compares its bytes as unsigned values, a prefix first.
  std::stable_sort(summaries.begin(), summaries.end(), [](const Json& a, const Json& b) {
    const std::string* left = as_text(find_key(a, "updatedAt"));
    const std::string* right = as_text(find_key(b, "updatedAt"));
    static const std::string empty;
    return (right ? *right : empty) < (left ? *left : empty);
  });
}

}  // namespace ondrel
