#pragma once

// The local engine processes that the server starts from a script of its
// base folder and talks to over HTTP on 127.0.0.1. What the server relies on:
//
//   start   `<interpreter> <base>/<folder>/<script> --host 127.0.0.1 --port
//           <port>` with the server's environment plus PYTHONUNBUFFERED=1, the
//           standard streams on /dev/null, the server's current folder as
//           working folder, in the server's process group (a Ctrl+C in the
//           terminal reaches it as it reaches the server). The process must
//           answer the status probe within the polling of its start.
//   probe   GET /health, within 3 seconds: a 2xx status and a JSON body, with
//           the texts `model` and `device` read when present.
//   image   POST /api/generate, within 120 seconds: a 2xx status and a JSON
//           object holding the text `image_base64`; optionally `mime_type`,
//           `elapsed_ms` and `model`.
//   voice   POST /api/duplex, within 120 seconds: a 2xx status and a JSON
//           body; optionally `transcript`, `replyText`, `replyAudioBase64`,
//           `mimeType` and `model`.
//
// The server never stops an engine process, not even at shutdown; it only
// replaces one that it started itself when a start asks for another port.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/engine_address.hpp"
#include "base/engine_process_slot.hpp"
#include "base/engine_start.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/result.hpp"

namespace ondrel {

inline constexpr std::chrono::milliseconds kEngineProbeTimeout = std::chrono::seconds(3);
inline constexpr std::chrono::milliseconds kEnginePollInterval{400};

// GET /health with a client of its own (no proxy, no redirects, 3 seconds
// over the whole call). The parsed body when the engine answered 2xx with a
// complete JSON body; nullopt for every other outcome.
std::optional<Json> probe_engine_health(std::uint16_t port);

// What tells one script engine from another.
struct ScriptEngine {
  std::string_view folder;  // in the base folder
  std::string_view script;  // in `folder`
  // Run the script with `folder`/.venv/bin/python3 when that is a file.
  bool prefers_venv = false;
  std::string_view script_missing;
  int attempts = 0;  // probes after the start, kEnginePollInterval apart
  EngineStartTexts texts;
};

// A start as planned before the slot is claimed. Planning fails with
// `script_missing` when the script is no file.
struct ScriptLaunch {
  std::string interpreter;  // a path, or a program name to look up in PATH
  std::filesystem::path script;
};
Result<ScriptLaunch> plan_script_launch(const ScriptEngine& engine,
                                        const std::filesystem::path& base_folder);

// Starts the planned process for `port`: a program name is searched in the
// absolute PATH entries ("program not found" when none holds it).
Result<ChildProcess> spawn_script_engine(const ScriptLaunch& launch, std::uint16_t port);

// Makes sure the engine answers on `port`: a first probe, then the script
// check, the slot, the start and the polling. `probe` yields the engine's
// status record, whose `ok` says whether it answered.
template <typename ProbedStatus, typename Probe>
Result<ProbedStatus> ensure_script_engine(const ScriptEngine& engine, EngineProcessSlot& slot,
                                          const std::filesystem::path& base_folder,
                                          std::uint16_t port, const Probe& probe) {
  // An engine that answers is used whoever started it; the slot is not asked.
  ProbedStatus status = probe();
  if (status.ok) return status;
  auto planned = plan_script_launch(engine, base_folder);
  if (!planned) return Fail{planned.error()};
  EngineLaunch launch;
  launch.slot = &slot;
  launch.port = port;
  launch.spawn = [&] { return spawn_script_engine(*planned, port); };
  launch.attempts = engine.attempts;
  launch.interval = kEnginePollInterval;
  launch.texts = engine.texts;
  return launch_and_wait<ProbedStatus>(launch, probe);
}

}  // namespace ondrel
