#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
// again. A file is not even read while its content is trusted: the server
// saved it, or read it, and the folder's watch has seen nothing happen to it
// since (see `FolderWatch`); any other file is read and its bytes compared,
// so that an edit by hand shows at the next list even within one clock tick.
//
// Every list looks up every file, from as many threads as there are
// requests: the files are spread over shards with a lock each, a lock is held
// only around its map, and summaries are shared rather than copied under it.
class SummaryCache {
 public:
  using Summary = std::shared_ptr<const Json>;

  // Why the file still holds a content: it was read or saved when the watch's
  // events stood at `since`, and had `stamp` then.
  struct Trust {
    FileStamp stamp;
    std::uint64_t since = 0;
  };

  // The summary of the file's trusted content, while the file has `stamp` and
  // the last event that touched it, numbered `last_event`, came no later.
  Summary find_trusted(const std::string& path, const FileStamp& stamp,
                       std::uint64_t last_event) const;
  // The summary of a content the file held recently.
  Summary find(const std::string& path, const ContentKey& key) const;
  // Whether that content is in the file form this server writes.
  bool is_saved_form(const std::string& path, const ContentKey& key) const;

  // Content the file holds now, or is about to hold.
  void put(const std::string& path, const ContentKey& key, Summary summary, bool saved_form,
           std::optional<Trust> trust);
  // The content `key`, put before, is what the file holds, under `trust`.
  void trust(const std::string& path, const ContentKey& key, const Trust& trust);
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
    std::optional<Trust> trust;  // of the newest content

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
