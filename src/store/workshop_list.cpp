#include "store/workshop_list.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/file_io.hpp"
#include "store/summary_cache.hpp"

namespace ondrel {
namespace {

// What tells two contents of one file apart: their size and a 64-bit hash of
// their bytes. Hashing a file that is already read costs a fraction of
// parsing it, and unlike file times it cannot miss a hand edit made within
// one clock tick of a save.
struct ContentKey {
  std::size_t size = 0;
  std::size_t hash = 0;
  bool operator==(const ContentKey&) const = default;
};

ContentKey key_of(std::string_view bytes) { return {bytes.size(), std::hash<std::string_view>{}(bytes)}; }

struct CachedSummary {
  ContentKey key;
  Json summary;
};

// Summaries of the files this process saved, by path. Only the server's own
// saves fill it; a file placed or edited by hand is parsed afresh. Without it
// every list would parse every workshop file, and the create and update
// replies carry a list. One entry per workshop path ever saved.
class SavedSummaries {
 public:
  void remember(const std::string& path, const ContentKey& key, Json summary) {
    const std::lock_guard lock(mutex_);
    entries_.insert_or_assign(path, CachedSummary{key, std::move(summary)});
  }

  std::optional<Json> find(const std::string& path, const ContentKey& key) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.key == key)) return std::nullopt;
    return it->second.summary;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CachedSummary> entries_;
};

SavedSummaries& saved_summaries() {
  static SavedSummaries summaries;
  return summaries;
}

// Only "json" after the last ".", byte for byte; a name whose only "." leads
// (".json") has no extension.
bool has_json_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

std::optional<Json> read_summary(const std::filesystem::path& file) {
  const auto text = read_regular_file(file);
  if (!text) return std::nullopt;
  if (auto cached = saved_summaries().find(file.native(), key_of(*text))) return cached;
  // The strict parse also refuses bytes that are not UTF-8.
  const auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return workshop_summary(*parsed);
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
  summary["reportConfirmed"] = is_true(find_pointer(document, "/report/confirmed"));
  summary["teamName"] = text_or(find_key(document, "teamName"));
  summary["title"] = text_or(find_key(document, "title"), "未命名工作坊");
  summary["updatedAt"] = text_or(updated_at);
  return summary;
}

void remember_saved_summary(const std::filesystem::path& file, std::string_view bytes,
                            const Json& document) {
  saved_summaries().remember(file.native(), key_of(bytes), workshop_summary(document));
}

std::vector<Json> list_workshop_summaries(const std::filesystem::path& workshops_dir) {
  std::vector<Json> summaries;
  std::error_code error;
  std::filesystem::directory_iterator entries(workshops_dir, error);
  if (error) return summaries;
  // An error part-way ends the scan with what was gathered.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::path& file = entries->path();
    if (!has_json_extension(file.filename().native())) continue;
    if (auto summary = read_summary(file)) summaries.push_back(std::move(*summary));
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
