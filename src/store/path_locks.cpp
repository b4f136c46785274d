#include "store/path_locks.hpp"

#include <utility>

namespace ondrel {

PathLocks::Lock::Lock(PathLocks& owner, Entry& entry, std::string key)
    : owner_(&owner), entry_(&entry), key_(std::move(key)) {}

PathLocks::Lock::Lock(Lock&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      key_(std::move(other.key_)) {}

PathLocks::Lock::~Lock() {
  if (owner_ != nullptr) owner_->leave(*entry_, key_);
}

PathLocks::Entry& PathLocks::join(const std::string& key) {
  const std::lock_guard table(table_mutex_);
  // Entries of an unordered_map keep their address while others come and go.
  Entry& entry = entries_[key];
  ++entry.holders;
  return entry;
}

void PathLocks::leave(Entry& entry, const std::string& key) {
  // Let go of the path before taking the table, so that no thread ever waits
  // for the table while it holds a path. The entry stays while it is counted.
  entry.mutex.unlock();
  const std::lock_guard table(table_mutex_);
  if (--entry.holders == 0) entries_.erase(key);
}

PathLocks::Lock PathLocks::lock(const std::filesystem::path& path) {
  std::string key = path.lexically_normal().native();
  Entry& entry = join(key);
  entry.mutex.lock();
  return Lock(*this, entry, std::move(key));
}

}  // namespace ondrel
