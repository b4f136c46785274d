#include "base/call_journal.hpp"

namespace ondrel {
namespace {

thread_local CallJournal* current_journal = nullptr;

// The peer is not asked: what the caller does with a call that found nobody.
constexpr std::string_view kNotAsked = "the call was not made on this run";

}  // namespace

CallJournal::Scope::Scope(CallJournal& journal) : previous_(current_journal) {
  current_journal = &journal;
}

CallJournal::Scope::~Scope() { current_journal = previous_; }

CallJournal* CallJournal::current() { return current_journal; }

void CallJournal::replay_from_start() {
  mode_ = Mode::replay;
  for (Entry& entry : entries_) entry.used = false;
}

std::optional<Result<HttpResponse>> CallJournal::answer(const HttpRequest& request) {
  switch (mode_) {
    case Mode::record:
      return std::nullopt;
    case Mode::hold_back:
      held_back_ = true;
      return Fail{std::string(kNotAsked)};
    case Mode::replay:
      for (Entry& entry : entries_) {
        if (entry.used || entry.method != request.method || entry.url != request.url) continue;
        entry.used = true;
        return entry.outcome;
      }
      return Fail{std::string(kNotAsked)};
  }
  return std::nullopt;
}

void CallJournal::keep(const HttpRequest& request, const Result<HttpResponse>& outcome) {
  if (mode_ != Mode::record) return;
  entries_.push_back(Entry{request.method, request.url, outcome});
}

std::optional<Result<HttpResponse>> CallJournal::answer_stream() {
  if (mode_ == Mode::record) return std::nullopt;
  if (mode_ == Mode::hold_back) held_back_ = true;
  return Fail{std::string(kNotAsked)};
}

}  // namespace ondrel
