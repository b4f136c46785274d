#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ondrel {

// One mutex per path, made when the first holder comes and dropped when the
// last one leaves, so that requests naming ever new paths leave nothing
// behind.
class PathLocks {
  struct Entry;

 public:
  // Holds the lock of one path while it lives; an empty lock holds nothing.
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    ~Lock();

   private:
    friend class PathLocks;
    Lock(PathLocks& owner, Entry& entry, std::string key);

    PathLocks* owner_ = nullptr;
    Entry* entry_ = nullptr;
    std::string key_;
  };

  Lock lock(const std::filesystem::path& path);

 private:
  struct Entry {
    std::mutex mutex;
    std::size_t holders = 0;  // those holding or awaiting `mutex`; never 0 in the table
  };

  Entry& join(const std::string& key);
  void leave(Entry& entry, const std::string& key);

  std::mutex table_mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace ondrel
