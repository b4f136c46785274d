#pragma once

// The local full-duplex voice engine: its status as the front end sees it,
// with whether the neural speech runtime can stand in for it, and its start.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/engine_process_slot.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace ondrel {

inline constexpr std::uint16_t kDefaultVoiceEnginePort = 8088;

struct VoiceEngineStatus {
  bool ok = false;  // the engine answered its status probe
  std::string mode;
  std::uint16_t port = 0;
  std::string model;
  bool duplex = false;
  bool kokoro_ready = false;  // the speech runtime was found
  std::string message;
};

// {"duplex", "kokoroReady", "message", "mode", "model", "ok", "port"}
Json to_json(const VoiceEngineStatus& status);

// Probes the engine on `port` and looks for the speech runtime from
// `base_folder`. Never fails. Blocks up to 3 seconds.
VoiceEngineStatus voice_engine_status(const std::filesystem::path& base_folder, std::uint16_t port);

// An answering status or a message. Starts the engine's script from
// `base_folder` into `slot` when nothing answers on `port`, then waits up to
// about eight seconds (more when probes run into their time-out).
Result<VoiceEngineStatus> ensure_voice_engine(const std::filesystem::path& base_folder,
                                              std::uint16_t port, EngineProcessSlot& slot);

}  // namespace ondrel
