#pragma once

// What the PDF renders of one server share: the pages waiting for the browser
// that prints them, and the slots that bound how many browsers run at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ondrel {

// Pages handed to the browser from this server's own address rather than as
// local files, so that the browser's rule against local files below a web
// page applies to them. Each answers once, to whoever holds its token.
class PrintPages {
 public:
  // A page on offer until this is destroyed, whether or not it was taken.
  class Offer {
   public:
    Offer(PrintPages& pages, std::string token) : pages_(&pages), token_(std::move(token)) {}
    ~Offer();
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    const std::string& token() const { return token_; }

   private:
    PrintPages* pages_;
    std::string token_;
  };

  // Puts `html` on offer under a fresh random token.
  Offer offer(std::string html);
  // The page of `token`, which is gone afterwards; nullopt for a token that
  // is unknown, already taken or withdrawn.
  std::optional<std::string> take(std::string_view token);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> pages_;
};

// At most `count` holders at once; the others wait their turn.
class RenderSlots {
 public:
  explicit RenderSlots(std::size_t count) : free_(count) {}

  // A slot held until this is destroyed.
  class Held {
   public:
    explicit Held(RenderSlots& slots) : slots_(&slots) {}
    ~Held();
    Held(Held&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Held& operator=(Held&&) = delete;

   private:
    RenderSlots* slots_;
  };

  // A slot as soon as one is free; nullopt when `deadline` comes first.
  std::optional<Held> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

// Each render is a whole browser of about ten processes and 150-190 MB that
// may hold on for its whole time limit; three at once keep a class's exports
// moving on a small laptop, while a burst waits instead of taking gigabytes.
inline constexpr std::size_t kRendersAtOnce = 3;

struct PdfRenders {
  explicit PdfRenders(std::size_t renders_at_once = kRendersAtOnce) : slots(renders_at_once) {}
  PrintPages pages;
  RenderSlots slots;
};

}  // namespace ondrel
