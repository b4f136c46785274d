#pragma once

// The local image engine: its status as the front end sees it, and its start.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/engine_process_slot.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace ondrel {

inline constexpr std::uint16_t kDefaultImageEnginePort = 8090;

struct ImageEngineStatus {
  bool ok = false;  // the engine answered its status probe
  std::uint16_t port = 0;
  std::string model;
  std::string device;
  std::string message;
};

// {"device", "message", "model", "ok", "port"}
Json to_json(const ImageEngineStatus& status);

// Probes the engine on `port`. Never fails: an engine that does not answer
// is reported inside the status. Blocks up to 3 seconds.
ImageEngineStatus image_engine_status(std::uint16_t port);

// An answering status or a message. Starts the engine's script from
// `base_folder` into `slot` when nothing answers on `port`, then waits up to
// about ten seconds (more when probes run into their time-out).
Result<ImageEngineStatus> ensure_image_engine(const std::filesystem::path& base_folder,
                                              std::uint16_t port, EngineProcessSlot& slot);

}  // namespace ondrel
