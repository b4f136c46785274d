#include "store/summary_cache.hpp"

// Inlined: the header alone, no library to link (also for the bench programs
// that link the store library as it was built).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <functional>

namespace ondrel {
namespace {

// Two: a list that reads the file while a save replaces it finds the old
// content or the new one.
constexpr std::size_t kContentsPerFile = 2;

}  // namespace

// Every save and every list hashes whole files of megabytes: a hash that
// runs at memory speed.
ContentKey content_key(std::string_view bytes) {
  return {bytes.size(), static_cast<std::size_t>(XXH3_64bits(bytes.data(), bytes.size()))};
}

const SummaryCache::CachedFile::Content* SummaryCache::CachedFile::find(
    const ContentKey& key) const {
  const auto it = std::find_if(contents.begin(), contents.end(),
                               [&](const Content& content) { return content.key == key; });
  // Points into `contents`, so it is good only until the next change of that vector and under the
  // shard's lock.
  return it == contents.end() ? nullptr : &*it;
}

void SummaryCache::CachedFile::put_first(Content content) {
  if (const Content* known = find(content.key)) {
    // Once known as saved form, a content stays so: a list puts the same key with false, which
    // must not undo what a save recorded. Read before the erase below, which destroys `*known`.
    content.saved_form = content.saved_form || known->saved_form;
    std::erase_if(contents, [&](const Content& other) { return other.key == content.key; });
  }
  contents.insert(contents.begin(), std::move(content));
  // With B, A held, putting C leaves C, B and drops A; putting A again just swaps the two.
  if (contents.size() > kContentsPerFile) contents.resize(kContentsPerFile);
}

SummaryCache::Shard& SummaryCache::shard_for(const std::string& path) {
  return shards_[std::hash<std::string>{}(path) % kShards];
}

const SummaryCache::Shard& SummaryCache::shard_for(const std::string& path) const {
  return shards_[std::hash<std::string>{}(path) % kShards];
}

SummaryCache::Summary SummaryCache::find_trusted(const std::string& path, const FileStamp& stamp,
                                                 std::uint64_t last_event) const {
  const Shard& shard = shard_for(path);
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.files.find(path);
  if (it == shard.files.end()) return nullptr;
  const std::optional<Trust>& trust = it->second.trust;
  // With `since` 7, a last event numbered 7 is still covered, while 8 means the file may have
  // changed after it was read.
  if (!trust || trust->stamp != stamp || last_event > trust->since) return nullptr;
  // Never empty here: trust is set only right after a content was put in front.
  return it->second.contents.front().summary;
}

SummaryCache::Summary SummaryCache::find(const std::string& path, const ContentKey& key) const {
  const Shard& shard = shard_for(path);
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.files.find(path);
  if (it == shard.files.end()) return nullptr;
  const CachedFile::Content* content = it->second.find(key);
  return content ? content->summary : nullptr;
}

bool SummaryCache::is_saved_form(const std::string& path, const ContentKey& key) const {
  const Shard& shard = shard_for(path);
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.files.find(path);
  if (it == shard.files.end()) return false;
  const CachedFile::Content* content = it->second.find(key);
  return content != nullptr && content->saved_form;
}

void SummaryCache::put(const std::string& path, const ContentKey& key, Summary summary,
                       bool saved_form, std::optional<Trust> trust) {
  Shard& shard = shard_for(path);
  const std::lock_guard lock(shard.mutex);
  CachedFile& file = shard.files[path];
  file.put_first({key, std::move(summary), saved_form});
  // Replaces the old trust even with none: a save puts its content before the rename, and the
  // trust in the previous content must not pass to it.
  file.trust = trust;
}

void SummaryCache::trust(const std::string& path, const ContentKey& key, const Trust& trust) {
  Shard& shard = shard_for(path);
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.files.find(path);
  if (it == shard.files.end()) return;
  const CachedFile::Content* content = it->second.find(key);
  // Other puts may have pushed this content out since; then there is nothing to trust.
  if (content == nullptr) return;
  // Passed by value, so the copy is made before the vector it points into is rearranged.
  it->second.put_first(*content);
  it->second.trust = trust;
}

void SummaryCache::forget(const std::string& path) {
  Shard& shard = shard_for(path);
  const std::lock_guard lock(shard.mutex);
  shard.files.erase(path);
}

}  // namespace ondrel
