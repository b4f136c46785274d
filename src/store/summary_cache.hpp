#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_io.hpp"
#include "base/json.hpp"

namespace ondrel {

// Two contents of one file told apart by their size and a 64-bit hash of
// their bytes.
struct ContentKey {
  std::size_t size = 0;
  std::size_t hash = 0;
  bool operator==(const ContentKey&) const = default;
};

ContentKey content_key(std::string_view bytes);

// Summaries of workshop files by path and content: of each file the server
// saved or a list parsed. Without it every list would read and parse every
// workshop file, and the create and update replies carry a list. A summary
// depends on nothing but the bytes, so a known content is never parsed
// again. A file whose stamp is settled is not even read; one the server has
// just written, or one that changed within a timestamp step of being read, is
// read and its bytes compared, so that an edit by hand in the same clock tick
// still shows.
//
// Every list looks up every file, from as many threads as there are
// requests: the files are spread over shards with a lock each, a lock is held
// only around its map, and summaries are shared rather than copied under it.
class SummaryCache {
 public:
  using Summary = std::shared_ptr<const Json>;

  // The summary of the file when it is settled under `stamp`.
  Summary find_settled(const std::string& path, const FileStamp& stamp) const;
  // The summary of a content the file held recently.
  Summary find(const std::string& path, const ContentKey& key) const;
  // Whether that content is in the file form this server writes.
  bool is_saved_form(const std::string& path, const ContentKey& key) const;

  // Content the file holds now, or is about to hold; `settled` is the stamp
  // under which it was read once any later change is sure to change it.
  void put(const std::string& path, const ContentKey& key, Summary summary, bool saved_form,
           std::optional<FileStamp> settled);
  void forget(const std::string& path);

 private:
  // The summaries of the recent contents of one file, newest first.
  struct CachedFile {
    struct Content {
      ContentKey key;
      Summary summary;
      bool saved_form = false;
    };
    std::vector<Content> contents;
    std::optional<FileStamp> settled;

    const Content* find(const ContentKey& key) const;
    void put_first(Content content);
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, CachedFile> files;
  };
  static constexpr std::size_t kShards = 64;

  Shard& shard_for(const std::string& path);
  const Shard& shard_for(const std::string& path) const;

  std::array<Shard, kShards> shards_;
};

}  // namespace ondrel
