#include "pdf/renders.hpp"

#include "base/ids.hpp"

namespace ondrel {

PrintPages::Offer::~Offer() {
  const std::lock_guard lock(pages_->mutex_);
  pages_->pages_.erase(token_);
}

PrintPages::Offer PrintPages::offer(std::string html) {
  const std::lock_guard lock(mutex_);
  // 122 bits from the secure random source: the token cannot be guessed.
  std::string token = Uuid::random_v4().simple();
  while (!pages_.try_emplace(token, std::move(html)).second) token = Uuid::random_v4().simple();
  return Offer(*this, std::move(token));
}

std::optional<std::string> PrintPages::take(std::string_view token) {
  const std::lock_guard lock(mutex_);
  const auto it = pages_.find(token);
  if (it == pages_.end()) return std::nullopt;
  std::string page = std::move(it->second);
  pages_.erase(it);
  return page;
}

RenderSlots::Held::~Held() {
  if (slots_ == nullptr) return;
  {
    const std::lock_guard lock(slots_->mutex_);
    ++slots_->free_;
  }
  slots_->freed_.notify_one();
}

std::optional<RenderSlots::Held> RenderSlots::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_until(lock, deadline, [this] { return free_ > 0; })) return std::nullopt;
  --free_;
  return Held(*this);
}

}  // namespace ondrel
