#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

#include "base/file_io.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace ondrel {
namespace {

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// Blocks SIGPIPE for the calling thread while it writes to a child's stdin and
// swallows the one our write raised, so a broken pipe reads as EPIPE even in a
// process that has not ignored SIGPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  ~SigpipeGuard() {
    if (!already_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool already_pending_ = false;
};

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The child's environment: ours, with each extra entry replacing one of the
// same name (a later extra entry wins over an earlier one).
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  auto overridden = [&](std::string_view entry) {
    const auto equals = entry.find('=');
    const auto name = entry.substr(0, equals);
    for (const auto& [extra_name, value] : extra) {
      if (extra_name == name) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!overridden(*entry)) entries.emplace_back(*entry);
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    bool replaced_later = false;
    for (std::size_t j = i + 1; j < extra.size(); ++j) {
      if (extra[j].first == extra[i].first) replaced_later = true;
    }
    if (!replaced_later) entries.push_back(extra[i].first + "=" + extra[i].second);
  }
  return entries;
}

// Everything the child needs, prepared before fork: between fork and exec the
// child may only make async-signal-safe calls, so nothing there allocates.
struct ChildPlan {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  int stdio_source[3] = {-1, -1, -1};  // -1 leaves the stream as inherited
  bool new_session = false;
  int error_fd = -1;
  int max_fd = 0;
};

[[noreturn]] void report_and_exit(int error_fd, int error_number) {
  // Nothing to do if the parent cannot read it: it then sees exit code 127.
  while (::write(error_fd, &error_number, sizeof error_number) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void close_above_stdio_except(int keep, int max_fd) {
  // close_range needs Linux 5.9; older kernels get the plain loop.
  bool closed = keep <= 3 || ::close_range(3, static_cast<unsigned>(keep - 1), 0) == 0;
  closed = closed && ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
  if (closed) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Lift the descriptors we hand on above 2 first, so that placing one on
  // 0..2 cannot overwrite another that still has to be placed.
  const int error_fd = ::fcntl(plan.error_fd, F_DUPFD_CLOEXEC, 3);
  if (error_fd < 0) ::_exit(127);
  int lifted[3] = {-1, -1, -1};
  for (int stream = 0; stream < 3; ++stream) {
    if (plan.stdio_source[stream] < 0) continue;
    lifted[stream] = ::fcntl(plan.stdio_source[stream], F_DUPFD_CLOEXEC, 3);
    if (lifted[stream] < 0) report_and_exit(error_fd, errno);
  }
  for (int stream = 0; stream < 3; ++stream) {
    if (lifted[stream] >= 0 && ::dup2(lifted[stream], stream) < 0) {
      report_and_exit(error_fd, errno);
    }
  }
  close_above_stdio_except(error_fd, plan.max_fd);

  if (plan.new_session && ::setsid() < 0) report_and_exit(error_fd, errno);
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) < 0) {
    report_and_exit(error_fd, errno);
  }

  // Dispositions that the server chose for itself must not reach the child:
  // handlers would run our code before exec, and an ignored SIGPIPE or SIGINT
  // would be inherited by the program.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    const bool reset_always =
        signal_number == SIGPIPE || signal_number == SIGINT || signal_number == SIGTERM;
    if (handled || reset_always) ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(plan.argv[0], plan.argv, plan.envp);
  report_and_exit(error_fd, errno);
}

// Our end and the child's end of one standard stream.
struct StreamEnds {
  UniqueFd ours;
  UniqueFd childs;
};

Result<StreamEnds> open_stream(Stdio kind, bool child_reads) {
  StreamEnds ends;
  if (kind == Stdio::null) {
    const int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return Fail{os_error_text(errno)};
    ends.childs = UniqueFd(fd);
  } else if (kind == Stdio::pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail{os_error_text(errno)};
    ends.ours = UniqueFd(child_reads ? fds[1] : fds[0]);
    ends.childs = UniqueFd(child_reads ? fds[0] : fds[1]);
  }
  return ends;
}

int highest_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// The argument vector and the environment as exec takes them. The pointers
// lead into the options and into the strings of `environment`, which stay in
// place when the vector moves.
struct ExecArguments {
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Checks what exec would refuse or cut at a NUL, then builds its arrays.
Result<ExecArguments> exec_arguments(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return Fail{os_error_text(ENOENT)};
  for (const auto& argument : options.argv) {
    if (has_nul(argument)) return Fail{os_error_text(EINVAL)};
  }
  for (const auto& [name, value] : options.extra_env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return Fail{os_error_text(EINVAL)};
    }
  }
  if (options.working_dir && has_nul(options.working_dir->native())) {
    return Fail{os_error_text(EINVAL)};
  }
  ExecArguments exec;
  for (const auto& argument : options.argv) {
    exec.argv.push_back(const_cast<char*>(argument.c_str()));
  }
  exec.argv.push_back(nullptr);
  exec.environment = child_environment(options.extra_env);
  for (const auto& entry : exec.environment) exec.envp.push_back(const_cast<char*>(entry.c_str()));
  exec.envp.push_back(nullptr);
  return exec;
}

// The child's three standard streams, and the pipe on which it reports a
// failed exec: closed unread when exec succeeds (close-on-exec).
struct ChildPipes {
  StreamEnds stdio[3];  // stdin, stdout, stderr
  UniqueFd exec_report_read;
  UniqueFd exec_report_write;
};

Result<ChildPipes> prepare_pipes(const SpawnOptions& options) {
  ChildPipes pipes;
  const Stdio kinds[3] = {options.in, options.out, options.err};
  for (int stream = 0; stream < 3; ++stream) {
    auto ends = open_stream(kinds[stream], stream == 0);
    if (!ends) return Fail{ends.error()};
    pipes.stdio[stream] = std::move(*ends);
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail{os_error_text(errno)};
  pipes.exec_report_read = UniqueFd(report[0]);
  pipes.exec_report_write = UniqueFd(report[1]);
  return pipes;
}

ChildPlan child_plan(const SpawnOptions& options, const ExecArguments& exec,
                     const ChildPipes& pipes) {
  ChildPlan plan;
  plan.argv = exec.argv.data();
  plan.envp = exec.envp.data();
  plan.working_dir = options.working_dir ? options.working_dir->c_str() : nullptr;
  for (int stream = 0; stream < 3; ++stream) {
    plan.stdio_source[stream] = pipes.stdio[stream].childs.get();
  }
  plan.new_session = options.new_session;
  plan.error_fd = pipes.exec_report_write.get();
  plan.max_fd = highest_descriptor_limit();
  return plan;
}

// The child runs `plan` and never returns from here. With every signal
// blocked, no handler of ours runs in it before it has reset the
// dispositions.
Result<pid_t> fork_child(const ChildPlan& plan) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Fail{os_error_text(fork_error)};
  return pid;
}

// The parent's side after fork: closes the child's ends and reads the report
// pipe, which ends empty once exec has succeeded. A child whose exec failed
// has sent its errno and exited; it is reaped here.
Result<pid_t> await_exec(pid_t pid, ChildPipes& pipes) {
  pipes.exec_report_write.reset();
  for (auto& ends : pipes.stdio) ends.childs.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(pipes.exec_report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return pid;
  int ignored;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  return Fail{os_error_text(got == sizeof child_error ? child_error : EIO)};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A descriptor that becomes readable when the child ends; -1 on kernels
// before 5.3, where the end is looked for at short intervals instead.
UniqueFd open_process_fd(pid_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}
constexpr int kEndCheckMs = 20;

// The streams of an exchange: the child's stdin, fed from the input; its
// stdout and stderr, read into their sinks; and, when watched, its end.
class StreamPump {
 public:
  enum class Poll { served, interrupted, failed };

  StreamPump(UniqueFd& in, std::string_view input, UniqueFd& out, std::string& out_sink,
             UniqueFd& err, std::string& err_sink, UniqueFd& end_watch)
      : input_(input),
        streams_{{&in, Role::feed, nullptr},
                 {&out, Role::capture, &out_sink},
                 {&err, Role::capture, &err_sink},
                 {&end_watch, Role::end, nullptr}} {}

  // stdin, stdout or stderr is still open.
  bool streams_open() const {
    return std::any_of(std::begin(streams_), std::end(streams_), [](const Stream& stream) {
      return stream.role != Role::end && stream.fd->get() >= 0;
    });
  }
  bool watches_end() const { return streams_[3].fd->get() >= 0; }
  bool child_ended() const { return child_ended_; }
  void note_child_ended() { child_ended_ = true; }

  // One poll of the open streams, then each ready one served.
  Poll poll_once(int timeout_ms) {
    pollfd fds[4];
    Stream* polled[4];
    nfds_t count = 0;
    for (auto& stream : streams_) {
      if (stream.fd->get() < 0) continue;
      const short events = stream.role == Role::feed ? POLLOUT : POLLIN;
      fds[count] = pollfd{stream.fd->get(), events, 0};
      polled[count++] = &stream;
    }
    if (::poll(fds, count, timeout_ms) < 0)
      return errno == EINTR ? Poll::interrupted : Poll::failed;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) serve(*polled[i]);
    }
    return Poll::served;
  }

  // What the child wrote before it ended is all in the pipes by now.
  void drain_output() {
    for (auto& stream : streams_) {
      if (stream.role != Role::capture || stream.fd->get() < 0) continue;
      set_nonblocking(stream.fd->get());
      ssize_t got;
      while ((got = ::read(stream.fd->get(), buffer_, sizeof buffer_)) > 0 ||
             (got < 0 && errno == EINTR)) {
        if (got > 0) stream.sink->append(buffer_, static_cast<std::size_t>(got));
      }
      stream.fd->reset();
    }
  }

 private:
  enum class Role { feed, capture, end };
  struct Stream {
    UniqueFd* fd;
    Role role;
    std::string* sink;  // for capture only
  };

  void serve(Stream& stream) {
    switch (stream.role) {
      case Role::feed:
        feed(*stream.fd);
        return;
      case Role::capture:
        capture(stream);
        return;
      case Role::end:
        child_ended_ = true;
        return;
    }
  }

  void feed(UniqueFd& fd) {
    const auto written = ::write(fd.get(), input_.data(), input_.size());
    if (written >= 0) {
      input_.remove_prefix(static_cast<std::size_t>(written));
      if (input_.empty()) fd.reset();
    } else if (errno != EAGAIN && errno != EINTR) {
      fd.reset();  // the child stopped reading; its exit status tells the rest
    }
  }

  void capture(Stream& stream) {
    const auto got = ::read(stream.fd->get(), buffer_, sizeof buffer_);
    if (got > 0) {
      stream.sink->append(buffer_, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      stream.fd->reset();
    }
  }

  std::string_view input_;  // what is left to write
  Stream streams_[4];
  bool child_ended_ = false;
  char buffer_[65536];
};

enum class PumpEnd { streams_closed, child_ended, timed_out, poll_failed };

// Without a limit: until stdin is fed and stdout and stderr have ended.
PumpEnd pump_until_streams_close(StreamPump& pump) {
  while (pump.streams_open()) {
    const auto polled = pump.poll_once(-1);
    if (polled == StreamPump::Poll::failed) return PumpEnd::poll_failed;
  }
  return PumpEnd::streams_closed;
}

// With a limit: until the child itself has ended, whatever holds its streams.
PumpEnd pump_until_child_ends(StreamPump& pump, ChildProcess& child,
                              std::chrono::steady_clock::time_point deadline) {
  while (!pump.child_ended()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return PumpEnd::timed_out;
    int timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    if (!pump.watches_end()) timeout_ms = std::min(timeout_ms, kEndCheckMs);
    const auto polled = pump.poll_once(timeout_ms);
    if (polled == StreamPump::Poll::interrupted) continue;
    if (polled == StreamPump::Poll::failed) return PumpEnd::poll_failed;
    if (!pump.watches_end() && child.try_wait()) pump.note_child_ended();
  }
  return PumpEnd::child_ended;
}

}  // namespace

// The pid of a moved-from handle is -1, so that it never waits for or kills
// the child the other handle now owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      leads_session_(other.leads_session_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    leads_session_ = other.leads_session_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::write_stdin(std::string_view data) {
  if (stdin_.get() < 0) return false;
  SigpipeGuard guard;
  return write_all(stdin_.get(), data);
}

void ChildProcess::close_stdin() { stdin_.reset(); }

std::optional<ExitStatus> ChildProcess::reap(int flags) {
  // pid_ is -1 in a moved-from or empty handle; waitpid(-1) would reap a stranger.
  if (reaped_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &raw, flags);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return std::nullopt;
  // A failed wait (ECHILD) means the child is gone for us either way.
  status_ = result == pid_ ? decode_status(raw) : ExitStatus{};
  reaped_ = true;
  return status_;
}

ExitStatus ChildProcess::wait() { return *reap(0); }

std::optional<ExitStatus> ChildProcess::try_wait() { return reap(WNOHANG); }

bool ChildProcess::kill() {
  // After the reap the number may belong to another process.
  if (reaped_ || pid_ <= 0) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

void ChildProcess::kill_with_group() {
  if (reaped_ || pid_ <= 0) return;
  // Until the leader is reaped its pid is its group's id and cannot be reused.
  if (leads_session_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

ChildProcess::Output ChildProcess::collect() { return exchange({}); }

ChildProcess::Output ChildProcess::exchange(std::string_view input, Deadline deadline) {
  Output output;
  std::optional<SigpipeGuard> guard;
  if (stdin_.get() >= 0 && !input.empty()) {
    guard.emplace();
    // Written between reads: a blocking write could stall while the child
    // waits for us to read what it has already written.
    set_nonblocking(stdin_.get());
  } else {
    close_stdin();
  }
  // With a limit the child's end is watched by itself: a helper it started
  // may hold its output open long after it has ended, and a child may close
  // its output and go on running.
  UniqueFd end_watch;
  if (deadline && !reaped_) end_watch = open_process_fd(pid_);
  StreamPump pump(stdin_, input, stdout_, output.out, stderr_, output.err, end_watch);
  const PumpEnd end =
      deadline ? pump_until_child_ends(pump, *this, *deadline) : pump_until_streams_close(pump);
  if (end == PumpEnd::child_ended) pump.drain_output();
  if (end == PumpEnd::timed_out) {
    output.timed_out = true;
    kill_with_group();
  }
  // After a failed poll as after the ends of all three streams.
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  output.status = wait();
  return output;
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  const auto exec = exec_arguments(options);
  if (!exec) return Fail{exec.error()};
  auto pipes = prepare_pipes(options);
  if (!pipes) return Fail{pipes.error()};
  const ChildPlan plan = child_plan(options, *exec, *pipes);
  const auto pid = fork_child(plan);
  if (!pid) return Fail{pid.error()};
  const auto started = await_exec(*pid, *pipes);
  if (!started) return Fail{started.error()};

  ChildProcess child;
  child.pid_ = *pid;
  child.leads_session_ = options.new_session;
  child.stdin_ = std::move(pipes->stdio[0].ours);
  child.stdout_ = std::move(pipes->stdio[1].ours);
  child.stderr_ = std::move(pipes->stdio[2].ours);
  return child;
}

Result<ChildProcess::Output> run_process(const SpawnOptions& options, std::string_view input) {
  auto child = spawn_process(options);
  if (!child) return Fail{child.error()};
  return child->exchange(input);
}

Result<ChildProcess::Output> run_process_within(const SpawnOptions& options, std::string_view input,
                                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto child = spawn_process(options);
  if (!child) return Fail{child.error()};
  return child->exchange(input, deadline);
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view path_list) {
  // A name with a folder in it is not searched for.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    const auto colon = path_list.find(':');
    const std::filesystem::path entry(path_list.substr(0, colon));
    if (entry.is_absolute()) {
      auto candidate = entry / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

}  // namespace ondrel
