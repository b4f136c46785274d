#include "store/path_locks.hpp"

#include <utility>

namespace ondrel {

PathLocks::Lock::Lock(PathLocks& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}

PathLocks::Lock::Lock(Lock&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

PathLocks::Lock::~Lock() {
  if (owner_ != nullptr) owner_->leave(key_);
}

PathLocks::Entry& PathLocks::join(const std::string& key) {
  const std::lock_guard table(table_mutex_);
  // Entries of an unordered_map keep their address while others come and go.
  Entry& entry = entries_[key];
  ++entry.holders;
  return entry;
}

void PathLocks::leave(const std::string& key) {
  const std::lock_guard table(table_mutex_);
  const auto found = entries_.find(key);
  found->second.mutex.unlock();
  if (--found->second.holders == 0) entries_.erase(found);
}

PathLocks::Lock PathLocks::lock(const std::filesystem::path& path) {
  std::string key = path.lexically_normal().native();
  join(key).mutex.lock();
  return Lock(*this, std::move(key));
}

std::optional<PathLocks::Lock> PathLocks::try_lock(const std::filesystem::path& path) {
  std::string key = path.lexically_normal().native();
  const std::lock_guard table(table_mutex_);
  // A path has an entry only while somebody holds or awaits its lock.
  const auto [entry, made] = entries_.try_emplace(key);
  if (!made) return std::nullopt;
  entry->second.mutex.lock();
  entry->second.holders = 1;
  return Lock(*this, std::move(key));
}

}  // namespace ondrel
