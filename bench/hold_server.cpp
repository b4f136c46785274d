// A local service that accepts every connection, reads and drops whatever
// arrives, and never answers: the stand-in for an engine that hangs. A
// connection is closed only when its peer closes it.
//
// usage: hold_server <port> [lifetime-seconds]
// Listens on 127.0.0.1 only, prints "listening <port>" once bound, then once a
// second "open=<held now> max=<most held at once> accepted=<total>". Stops on
// SIGINT, SIGTERM or when its lifetime (default 600 s) is over.

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int) { stop_requested = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hold_server <port> [lifetime-seconds]\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 10));
  const long lifetime = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 600;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4096) != 0) {
    std::perror("bind failed");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("listening %u\n", ntohs(address.sin_port));
  std::fflush(stdout);

  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);

  long open = 0, most = 0, accepted = 0;
  const auto started = std::chrono::steady_clock::now();
  auto next_report = started;
  std::array<epoll_event, 256> ready;
  std::array<char, 64 * 1024> sink;
  while (!stop_requested &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(lifetime)) {
    const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 200);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        for (;;) {
          const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (client < 0) break;
          epoll_event client_event{};
          client_event.events = EPOLLIN | EPOLLRDHUP;
          client_event.data.fd = client;
          ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &client_event);
          ++accepted;
          most = std::max(most, ++open);
        }
        continue;
      }
      bool closed = false;
      for (;;) {
        const ssize_t got = ::read(fd, sink.data(), sink.size());
        if (got > 0) continue;
        closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      if (closed) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        --open;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_report) {
      std::printf("open=%ld max=%ld accepted=%ld\n", open, most, accepted);
      std::fflush(stdout);
      next_report = now + std::chrono::seconds(1);
    }
  }
  std::printf("open=%ld max=%ld accepted=%ld\n", open, most, accepted);
  return 0;
}
