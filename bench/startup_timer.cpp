// Times how long a server takes from being spawned until a TCP connect to its
// port on 127.0.0.1 succeeds, over several runs; each run ends the server with
// SIGTERM (SIGKILL after 5 s) before the next one starts.
//
// usage: startup_timer <runs> <port> <program> [args...]
// The program inherits the environment and the current folder; its standard
// streams go to the null device. Prints "runs=… median_ms=… min_ms=… max_ms=…"
// or "error=…" with a non-zero exit.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunDeadline = std::chrono::seconds(10);
constexpr auto kStopDeadline = std::chrono::seconds(5);

bool port_accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kStopDeadline;
  while (Clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Milliseconds until the port accepts, or a negative value on failure.
double time_one_start(unsigned short port, char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  double elapsed = -1;
  while (Clock::now() - started < kRunDeadline) {
    if (port_accepts(port)) {
      elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    if (exited(pid)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  stop(pid);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_timer <runs> <port> <program> [args...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const auto port = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 10));
  std::signal(SIGPIPE, SIG_IGN);
  if (port_accepts(port)) {
    std::printf("error=port %u is already in use\n", port);
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = time_one_start(port, argv + 3);
    if (ms < 0) {
      std::printf("error=%s did not listen on port %u within %lld s\n", argv[3], port,
                  static_cast<long long>(kRunDeadline.count()));
      return 1;
    }
    times.push_back(ms);
    // Let the port's previous owner be gone before the next start.
    const auto deadline = Clock::now() + kStopDeadline;
    while (port_accepts(port) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("runs=%zu median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", n, median, times.front(),
              times.back());
  return 0;
}
