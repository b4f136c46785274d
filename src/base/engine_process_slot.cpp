#include "base/engine_process_slot.hpp"

namespace ondrel {

EngineProcessSlot::Claim EngineProcessSlot::claim(
    std::uint16_t port, const std::function<Result<ChildProcess>()>& start) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return {Outcome::poisoned, {}};
  try {
    if (held_ && held_->port == port) {
      if (!held_->child.try_wait()) return {Outcome::already_running, {}};
      held_.reset();  // it exited and try_wait reaped it: start it again
    } else if (held_) {
      // Failures are ignored: a child that is already gone needs no ending.
      held_->child.kill();
      held_->child.wait();
      held_.reset();
    }
    auto child = start();
    if (!child) return {Outcome::start_failed, child.error()};
    held_.emplace(Held{port, std::move(child.value())});
    return {Outcome::started, {}};
  } catch (...) {
    poisoned_ = true;
    return {Outcome::poisoned, {}};
  }
}

std::optional<std::pair<std::uint16_t, pid_t>> EngineProcessSlot::held() const {
  std::lock_guard lock(mutex_);
  if (!held_) return std::nullopt;
  return std::make_pair(held_->port, held_->child.pid());
}

}  // namespace ondrel
