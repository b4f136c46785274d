#pragma once

// Making sure an Ollama service answers on 127.0.0.1 at a port: reuse one
// that answers, else start the Ollama executable for that port and wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/engine_process_slot.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "ollama/status.hpp"

namespace ondrel {

// `$LOCALAPPDATA/Programs/Ollama/ollama.exe` when LOCALAPPDATA is absolute
// UTF-8 and that is a file (a folder there is skipped), else `ollama` in the
// first absolute PATH entry that holds it. Nullopt for an unset variable.
std::optional<std::filesystem::path> find_ollama_executable(
    const std::optional<std::string>& local_app_data, const std::optional<std::string>& path_list);

// The same, read from the server's environment.
std::optional<std::filesystem::path> find_ollama_executable();

// What `ollama_ensure_started` works with; the defaults are the server's,
// but the slot the started process is held in is always the caller's.
struct OllamaStartPlan {
  EngineProcessSlot* slot = nullptr;
  std::function<std::optional<std::filesystem::path>()> locate = [] {
    return find_ollama_executable();
  };
  std::function<Result<ChildProcess>(const SpawnOptions&)> spawn = spawn_process;
  int probes = 25;
  std::chrono::milliseconds probe_interval{300};
  // When set (a download job that was aborted), the wait ends early.
  const std::atomic<bool>* cancel = nullptr;
};

// An answering status (`ok` true) or a message. Blocks while it waits for
// the child, about 7.5 seconds at most against a service that refuses.
Result<EngineStatus> ollama_ensure_started(std::uint16_t port, EngineProcessSlot& slot);
Result<EngineStatus> ollama_ensure_started(std::uint16_t port, const OllamaStartPlan& plan);

// The port of a start request: its `port` when a non-negative integer, cut
// to the low 16 bits; 11434 otherwise.
std::uint16_t engine_start_port(const Json& body);

}  // namespace ondrel
