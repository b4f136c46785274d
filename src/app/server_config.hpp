#pragma once

#include <cstdint>
#include <filesystem>

namespace ondrel {

// The configuration as read from the environment at start-up.
struct ServerConfig {
  std::uint16_t port = 3456;            // the listening port
  std::filesystem::path base_dir;       // the current folder at start-up
  std::filesystem::path workshops_dir;  // holds one JSON file per workshop
  std::filesystem::path output_dir;     // snapshots, report and PDF copies
  std::filesystem::path models_dir;     // downloaded models
};

}  // namespace ondrel
