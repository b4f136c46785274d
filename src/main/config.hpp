#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/server_config.hpp"

namespace ondrel {

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The whole configuration: ONDREL_PORT, ONDREL_DATA_DIR, ONDREL_OUTPUT_DIR and
// ONDREL_MODELS_DIR over the defaults below `base_dir`. A value that is not
// valid UTF-8 counts as absent.
ServerConfig read_config(const EnvironmentLookup& environment, std::filesystem::path base_dir);

// The listening port: an optional single "+" and decimal digits, at most
// 65535; 3456 for anything else.
std::uint16_t port_from_environment(const std::optional<std::string>& value);

}  // namespace ondrel
