#pragma once

// The outbound calls of one run of a piece of work: held back, to learn
// whether the run calls out at all, or kept, so that the work can run again
// without waiting on its peers a second time. A route first runs in the
// workshop's writer lock with its calls held back; one that called out asks
// from the workshop as loaded, outside the lock, then runs again under the
// lock on the workshop loaded afresh, answered from what the asking run was
// told.
//
// A journal applies to the calls `HttpClient::send` makes on the thread that
// has it in scope; streamed calls cannot be told again: they are held back
// like the others, and fail in replay.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.hpp"
#include "base/result.hpp"

namespace ondrel {

class CallJournal {
 public:
  enum class Mode {
    hold_back,  // nothing is sent: every call fails at once and is noted
    record,     // calls go out; their outcomes are kept
    replay,     // calls are answered from the kept outcomes, nothing is sent
  };

  explicit CallJournal(Mode mode) : mode_(mode) {}
  CallJournal(const CallJournal&) = delete;
  CallJournal& operator=(const CallJournal&) = delete;

  // Whether a call was held back.
  bool held_back_a_call() const { return held_back_; }
  // Turns a recorded journal to replay: the calls of the next run are
  // answered, in order, by the outcomes kept for the same method and URL. A
  // call the record does not hold (the second run took another way) fails at
  // once, as an unreachable peer would.
  void replay_from_start();

  // Makes this the journal of the current thread while the scope lives.
  class Scope {
   public:
    explicit Scope(CallJournal& journal);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    CallJournal* previous_;
  };

  // The journal in scope on this thread, or nullptr.
  static CallJournal* current();

  // For the client: the outcome that stands in for sending `request`, or
  // nothing when the call is to go out.
  std::optional<Result<HttpResponse>> answer(const HttpRequest& request);
  // For the client: the outcome of a call that went out.
  void keep(const HttpRequest& request, const Result<HttpResponse>& outcome);
  // For the client: a streamed call, which cannot be kept.
  std::optional<Result<HttpResponse>> answer_stream();

 private:
  struct Entry {
    std::string method;
    std::string url;
    Result<HttpResponse> outcome;
    bool used = false;
  };

  Mode mode_;
  bool held_back_ = false;
  std::vector<Entry> entries_;
};

}  // namespace ondrel
