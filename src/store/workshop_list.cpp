#include "store/workshop_list.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "store/summary_cache.hpp"

namespace ondrel {
namespace {

// Two contents of one file told apart by their size and a 64-bit hash of
// their bytes.
struct ContentKey {
  std::size_t size = 0;
  std::size_t hash = 0;
  bool operator==(const ContentKey&) const = default;
};

ContentKey key_of(std::string_view bytes) {
  return {bytes.size(), std::hash<std::string_view>{}(bytes)};
}

// The summaries of the recent contents of one workshop file, newest first.
struct CachedFile {
  struct Content {
    ContentKey key;
    Json summary;
    bool saved_form = false;  // the bytes are this server's own file form
  };
  // Two: a list that reads the file while a save replaces it finds the old
  // content or the new one.
  static constexpr std::size_t kContents = 2;
  std::vector<Content> contents;
  // The stamp under which the newest content was read, once any later change
  // of the file is sure to change the stamp.
  std::optional<FileStamp> settled;

  const Content* find(const ContentKey& key) const {
    const auto it = std::find_if(contents.begin(), contents.end(),
                                 [&](const Content& content) { return content.key == key; });
    return it == contents.end() ? nullptr : &*it;
  }

  void put_first(Content content) {
    if (const Content* known = find(content.key)) {
      content.saved_form = content.saved_form || known->saved_form;
      std::erase_if(contents, [&](const Content& other) { return other.key == content.key; });
    }
    contents.insert(contents.begin(), std::move(content));
    if (contents.size() > kContents) contents.resize(kContents);
  }
};

// Summaries of workshop files by path and content: of each file the server
// saved or a list parsed. Without it every list would read and parse every
// workshop file, and the create and update replies carry a list. A summary
// depends on nothing but the bytes, so a known content is never parsed
// again. A file whose stamp is settled is not even read; one the server has
// just written, or one that changed within a timestamp step of being read, is
// read and its bytes compared, so that an edit by hand in the same clock tick
// still shows.
class SummaryCache {
 public:
  // The summary of the file when it is settled under `stamp`.
  std::optional<Json> find_settled(const std::string& path, const FileStamp& stamp) const {
    const std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end() || it->second.settled != stamp) return std::nullopt;
    return it->second.contents.front().summary;
  }

  std::optional<Json> find_summary(const std::string& path, const ContentKey& key) const {
    const std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    const CachedFile::Content* content = it->second.find(key);
    return content ? std::optional<Json>(content->summary) : std::nullopt;
  }

  bool is_saved_form(const std::string& path, const ContentKey& key) const {
    const std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return false;
    const CachedFile::Content* content = it->second.find(key);
    return content != nullptr && content->saved_form;
  }

  // Content the file holds now, or is about to hold.
  void put(const std::string& path, CachedFile::Content content, std::optional<FileStamp> settled) {
    const std::lock_guard lock(mutex_);
    CachedFile& file = files_[path];
    file.put_first(std::move(content));
    file.settled = settled;
  }

  void forget(const std::string& path) {
    const std::lock_guard lock(mutex_);
    files_.erase(path);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CachedFile> files_;
};

SummaryCache& summary_cache() {
  static SummaryCache cache;
  return cache;
}

std::optional<Json> read_summary(const std::filesystem::path& file) {
  SummaryCache& cache = summary_cache();
  const std::string& path = file.native();
  const auto stamp = stamp_regular_file(file);
  if (!stamp) {
    cache.forget(path);
    return std::nullopt;
  }
  if (auto summary = cache.find_settled(path, *stamp)) return summary;

  const auto content = read_stamped_regular_file(file);
  if (!content) return std::nullopt;
  const ContentKey key = key_of(content->bytes);
  std::optional<Json> summary = cache.find_summary(path, key);
  if (!summary) {
    // The strict parse also refuses bytes that are not UTF-8.
    const auto parsed = parse_json(content->bytes);
    if (!parsed) return std::nullopt;
    summary = workshop_summary(*parsed);
  }
  cache.put(path, {key, *summary},
            content->settled ? std::optional(content->stamp) : std::nullopt);
  return summary;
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

void remember_summary(const std::filesystem::path& file, std::string_view bytes,
                      const Json& document) {
  summary_cache().put(file.native(), {key_of(bytes), workshop_summary(document), true},
                      std::nullopt);
}

bool is_saved_form(const std::filesystem::path& file, std::string_view bytes) {
  return summary_cache().is_saved_form(file.native(), key_of(bytes));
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
    // Only "json", byte for byte.
    if (file_extension(file.filename().native()) != "json") continue;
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
