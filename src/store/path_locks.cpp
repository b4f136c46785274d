/*
 * Hands out mutexes by normalised path, so "a/./b" and "a/b" share one lock.
 */
#include "store/path_locks.hpp"

namespace ondrel {

std::mutex& PathLocks::for_path(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  auto& slot = locks_[path.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace ondrel
