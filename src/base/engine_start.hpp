#pragma once

// The shared tail of every engine start: claim the engine's slot (starting
// its process unless a live one serves the port), then wait for the engine
// to answer. Each engine brings its own probe and its own texts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/engine_process_slot.hpp"
#include "base/process.hpp"
#include "base/result.hpp"

namespace ondrel {

struct EngineStartTexts {
  std::string_view slot_failed;     // the slot was marked by an earlier failure
  std::string_view spawn_failed;    // "{}": the text of the start error
  std::string_view never_answered;  // "{}": the port
};

struct EngineLaunch {
  EngineProcessSlot* slot = nullptr;
  std::uint16_t port = 0;
  // Runs under the slot's lock, after a process held for another port ended.
  std::function<Result<ChildProcess>()> spawn;
  int attempts = 0;  // probes after the claim, each after one interval's sleep
  std::chrono::milliseconds interval{0};
  EngineStartTexts texts;
  // When set, the wait gives up before its next probe (its caller was aborted).
  const std::atomic<bool>* cancel = nullptr;
};

// Claims `launch.slot` for its port: success when a process for the port is
// held afterwards, else the message of the failed claim.
Status claim_engine_slot(const EngineLaunch& launch);

// The never-answered message with the port filled in.
std::string engine_never_answered(const EngineLaunch& launch);

// Claims the slot, then probes up to `attempts` times until a status with
// `ok` set comes back. No lock is held while it sleeps or probes, and a
// process that never answers is left running in its slot.
template <typename ProbedStatus, typename Probe>
Result<ProbedStatus> launch_and_wait(const EngineLaunch& launch, const Probe& probe) {
  const Status claimed = claim_engine_slot(launch);
  if (!claimed) return Fail{claimed.error()};
  for (int attempt = 0; attempt < launch.attempts; ++attempt) {
    if (launch.cancel != nullptr && launch.cancel->load()) break;
    std::this_thread::sleep_for(launch.interval);
    ProbedStatus status = probe();
    if (status.ok) return status;
  }
  return Fail{engine_never_answered(launch)};
}

}  // namespace ondrel
