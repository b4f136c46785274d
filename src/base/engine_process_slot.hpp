#pragma once

// A process-wide slot for one long-running engine process and the port it
// serves, so that start requests for one port start one process only.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/process.hpp"
#include "base/result.hpp"

namespace ondrel {

class EngineProcessSlot {
 public:
  enum class Outcome {
    already_running,  // a live child for the port is held; nothing started
    started,          // `start` ran and its child is now held
    start_failed,     // `start` failed; `error` holds its text, the slot is empty
    poisoned,         // an earlier holder failed unexpectedly inside the lock
  };
  struct Claim {
    Outcome outcome;
    std::string error;
  };

  // Under the lock: keeps a live child held for `port`; otherwise ends a child
  // held for another port (kill, then wait for it), reaps one for `port` that
  // has exited, and runs `start`. The lock is released before returning, so
  // callers wait for readiness without it.
  Claim claim(std::uint16_t port, const std::function<Result<ChildProcess>()>& start);

  // The port and process id held, if any.
  std::optional<std::pair<std::uint16_t, pid_t>> held() const;

 private:
  struct Held {
    std::uint16_t port;
    ChildProcess child;
  };

  mutable std::mutex mutex_;
  std::optional<Held> held_;
  // std::mutex cannot be poisoned; an exception thrown while holding it marks
  // the slot instead, because the held child may then be in any state.
  bool poisoned_ = false;
};

}  // namespace ondrel
