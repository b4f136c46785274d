#include "base/script_engine.hpp"

#include "base/engine_call.hpp"
#include "base/file_io.hpp"
#include "base/http_client.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kProgramNotFound = "program not found";
constexpr std::string_view kPythonProgram = "python3";

}  // namespace

std::optional<Json> probe_engine_health(std::uint16_t port) {
  HttpRequest request;
  request.url = engine_url(port, "/health");
  return call_local_json(new_http_client(kEngineProbeTimeout), request).reply;
}

Result<ScriptLaunch> plan_script_launch(const ScriptEngine& engine,
                                        const std::filesystem::path& base_folder) {
  const std::filesystem::path folder = base_folder / engine.folder;
  ScriptLaunch launch;
  launch.script = folder / engine.script;
  // Checked before a process is started, so a missing script is reported in the engine's own
  // words.
  if (!names_regular_file(launch.script)) return Fail{std::string(engine.script_missing)};
  const std::filesystem::path venv_python = folder / ".venv" / "bin" / kPythonProgram;
  // Without the virtual environment's file the bare name stays, and spawning looks it up in PATH.
  launch.interpreter = engine.prefers_venv && names_regular_file(venv_python)
                           ? venv_python.string()
                           : std::string(kPythonProgram);
  return launch;
}

Result<ChildProcess> spawn_script_engine(const ScriptLaunch& launch, std::uint16_t port) {
  std::string program = launch.interpreter;
  // A name with a slash is already a path, as the virtual environment's python3 is, and skips the
  // search.
  if (program.find('/') == std::string::npos) {
    const auto found = find_executable(program, process_environment("PATH").value_or(""));
    if (!found) return Fail{std::string(kProgramNotFound)};
    program = found->string();
  }
  SpawnOptions options;
  options.argv = {program,  launch.script.string(), "--host", "127.0.0.1",
                  "--port", std::to_string(port)};
  options.extra_env = {{"PYTHONUNBUFFERED", "1"}};
  // The engine shares the server's process group and current folder; its
  // standard streams stay on the null device (the defaults).
  options.new_session = false;
  return spawn_process(options);
}

}  // namespace ondrel
