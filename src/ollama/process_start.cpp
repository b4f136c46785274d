#include "ollama/process_start.hpp"

#include <string>

#include "base/engine_start.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "ollama/ollama_http.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kNoExecutable = "未在本机找到 Ollama 可执行文件，请先安装 Ollama。";
constexpr EngineStartTexts kStartTexts{
    .slot_failed = "锁状态异常",
    .spawn_failed = "启动 Ollama 失败：{}",
    .never_answered = "已启动本地 Ollama（端口 {}），但等待连接超时。",
};

// The standard streams on the null device and a session of its own: the
// defaults of SpawnOptions.
SpawnOptions serve_options(const std::filesystem::path& executable, std::uint16_t port) {
  SpawnOptions options;
  options.argv = {executable.string(), "serve"};
  // The child must listen on the very port that the status check asks, or the wait would run out
  // beside a running service.
  options.extra_env = {{"OLLAMA_HOST", "127.0.0.1:" + std::to_string(port)},
                       {"OLLAMA_NO_CLOUD", "1"},
                       {"OLLAMA_NOPRUNE", "1"}};
  return options;
}

}  // namespace

std::optional<std::filesystem::path> find_ollama_executable(
    const std::optional<std::string>& local_app_data, const std::optional<std::string>& path_list) {
  // An unusable LOCALAPPDATA is no failure; the search goes on in PATH.
  if (local_app_data && is_valid_utf8(*local_app_data)) {
    const std::filesystem::path folder(*local_app_data);
    if (folder.is_absolute()) {
      const auto candidate = folder / "Programs" / "Ollama" / "ollama.exe";
      if (names_regular_file(candidate)) return candidate;
    }
  }
  if (path_list) return find_executable("ollama", *path_list);
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ollama_executable() {
  return find_ollama_executable(process_environment("LOCALAPPDATA"), process_environment("PATH"));
}

Result<EngineStatus> ollama_ensure_started(std::uint16_t port, EngineProcessSlot& slot) {
  OllamaStartPlan plan;
  plan.slot = &slot;
  return ollama_ensure_started(port, plan);
}

Result<EngineStatus> ollama_ensure_started(std::uint16_t port, const OllamaStartPlan& plan) {
  // A service that answers is used whoever started it.
  EngineStatus status = ollama_engine_status(port, "");
  if (status.ok) return status;

  const auto executable = plan.locate();
  if (!executable) return Fail{std::string(kNoExecutable)};

  EngineLaunch launch;
  launch.slot = plan.slot;
  launch.port = port;
  // Captures locals by reference, so it must not be called after this function returns.
  launch.spawn = [&] { return plan.spawn(serve_options(*executable, port)); };
  launch.attempts = plan.probes;
  // 25 probes at 300 ms make 7.5 seconds when refusals come at once; a listener that accepts but
  // stays silent can hold each probe for up to kTagsTimeout.
  launch.interval = plan.probe_interval;
  launch.texts = kStartTexts;
  launch.cancel = plan.cancel;
  return launch_and_wait<EngineStatus>(launch, [port] { return ollama_engine_status(port, ""); });
}

std::uint16_t engine_start_port(const Json& body) {
  return engine_port(find_key(body, "port")).value_or(kDefaultOllamaPort);
}

}  // namespace ondrel
