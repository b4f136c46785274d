#pragma once

// Child processes, always from an argument vector (never through a shell),
// with every descriptor of ours closed in the child.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace ondrel {

enum class Stdio {
  null,     // the null device
  inherit,  // the server's own stream
  pipe,     // stdin: we write to it; stdout/stderr: we capture it
};

struct SpawnOptions {
  // argv[0] is the program: an absolute or relative path, never searched.
  std::vector<std::string> argv;
  // Added to the server's environment, replacing entries of the same name.
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::optional<std::filesystem::path> working_dir;
  Stdio in = Stdio::null;
  Stdio out = Stdio::null;
  Stdio err = Stdio::null;
  // The child leads a session of its own, so a Ctrl+C in the terminal does
  // not reach it.
  bool new_session = true;
};

struct ExitStatus {
  int code = -1;   // exit code, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return code == 0; }
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes our pipe ends; never waits and never kills.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // With Stdio::pipe for stdin: writes all of `data`; false on a broken pipe.
  bool write_stdin(std::string_view data);
  void close_stdin();

  // Blocks until the child has exited and reaps it.
  ExitStatus wait();
  // Reaps the child when it has exited; nullopt while it runs.
  std::optional<ExitStatus> try_wait();
  // SIGKILL; false when it has already been reaped.
  bool kill();

  // With Stdio::pipe for stdout and/or stderr: reads both together until
  // both are closed, then waits. stdin is closed first.
  struct Output {
    ExitStatus status;
    std::string out;
    std::string err;
    // The time limit ran out and the child was killed (run_process_within).
    bool timed_out = false;
  };
  Output collect();

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  friend Result<ChildProcess> spawn_process(const SpawnOptions& options);
  friend Result<Output> run_process(const SpawnOptions& options, std::string_view input);
  friend Result<Output> run_process_within(const SpawnOptions& options, std::string_view input,
                                           std::chrono::milliseconds limit);
  // Writes `input` to stdin while it reads stdout and stderr, then waits; past
  // `deadline` kills the child instead.
  Output exchange(std::string_view input, Deadline deadline = std::nullopt);
  // SIGKILL for the child and, when it leads a session of its own, for the
  // process group it leads, so that no helper it started outlives it.
  void kill_with_group();
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool leads_session_ = false;
  ExitStatus status_{};
  // waitpid with `flags`; nullopt while the child runs (WNOHANG).
  std::optional<ExitStatus> reap(int flags);
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts the child. An exec failure (missing program, no permission) is
// reported here with the operating system's text, not as an exit status.
Result<ChildProcess> spawn_process(const SpawnOptions& options);

// Runs to completion: writes `input` to stdin (when piped), captures stdout
// and stderr (when piped), waits without a time-out.
Result<ChildProcess::Output> run_process(const SpawnOptions& options, std::string_view input = {});

// The same within `limit` from the start: a child still running then is killed
// (its process group too when it leads a session) and waited for, and the
// output, with what it wrote until then, says `timed_out`. The end of the
// child itself ends the run: helpers it left behind holding its output open
// are not waited for.
Result<ChildProcess::Output> run_process_within(const SpawnOptions& options, std::string_view input,
                                                std::chrono::milliseconds limit);

// A regular file (links followed) that we may execute.
bool is_executable_file(const std::filesystem::path& path);

// The value of an environment variable of this process.
std::optional<std::string> process_environment(const char* name);

// The first absolute entry of `path_list` (a PATH value, ':'-separated) that
// holds a regular file named `name` that we may execute. Empty and relative
// entries are skipped, so nothing runs from the current folder by accident.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view path_list);

}  // namespace ondrel
