// A mixed workshop load on keep-alive connections: each connection sends, one
// after the other until the time is up, a list (GET /api/workshops), a read
// (GET /api/workshops/:id) or an update (PATCH /api/workshops/:id with a new
// title), drawn at random in equal parts from the kinds asked for and over the
// given workshops, and times each request from its first byte sent to its last
// byte read.
//
// usage: mixed_load <port> <connections> <seconds> <kinds> <id>...
//   kinds: a comma-separated choice of list, read and update
//
// Prints one line per kind asked for and, last, the p99 in milliseconds of the
// first kind named:
//   list    count 1234  errors 0  p50 12.3 ms  p99 45.6 ms  12.3 /s
// Only 127.0.0.1 is addressed; every socket read and write has a 30 s limit.
// Exits 1 when no request of some kind was answered 200.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Kind { kList, kRead, kUpdate, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"list", "read", "update"};

struct Tally {
  std::array<std::vector<double>, kKinds> ms;  // latencies of the 200 replies
  std::array<long, kKinds> errors{};
};

class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { close_socket(); }

  // The status of the reply to `request`, or 0 when the exchange failed.
  int exchange(const std::string& request) {
    if (fd_ < 0 && !open_socket()) return 0;
    if (!send_all(request)) return fail();
    std::string head;
    std::size_t end = std::string::npos;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return fail();
    }
    head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    const int status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
      const std::string line = head.substr(at + 2, 16);
      std::string lower(line);
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower.starts_with("content-length:")) {
        length = std::strtoull(head.c_str() + at + 2 + 15, nullptr, 10);
      }
    }
    while (buffer_.size() < length) {
      if (!receive()) return fail();
    }
    buffer_.erase(0, length);
    return status;
  }

 private:
  bool open_socket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close_socket();
      return false;
    }
    return true;
  }
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  int fail() {
    close_socket();
    return 0;
  }
  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool receive() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

std::string request_for(Kind kind, const std::string& host, const std::string& id, long n) {
  switch (kind) {
    case kList:
      return "GET /api/workshops HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    case kRead:
      return "GET /api/workshops/" + id + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    default: {
      const std::string body = "{\"title\":\"load " + std::to_string(n) + "\"}";
      return "PATCH /api/workshops/" + id + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }
  }
}

double percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: mixed_load <port> <connections> <seconds> <kinds> <id>...\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int connections = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  std::vector<Kind> kinds;
  const std::string kind_list = std::string(",") + argv[4] + ",";
  for (int k = 0; k < kKinds; ++k) {
    if (kind_list.find(std::string(",") + kKindNames[k] + ",") != std::string::npos) {
      kinds.push_back(static_cast<Kind>(k));
    }
  }
  if (kinds.empty()) {
    std::fprintf(stderr, "mixed_load: no known kind in %s\n", argv[4]);
    return 2;
  }
  const std::vector<std::string> ids(argv + 5, argv + argc);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);

  Tally total;
  std::mutex total_mutex;
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 17u);
      Connection connection(port);
      Tally mine;
      long n = 0;
      while (Clock::now() < deadline) {
        const Kind kind = kinds[random() % kinds.size()];
        const std::string request = request_for(kind, host, ids[random() % ids.size()], ++n);
        const auto start = Clock::now();
        const int status = connection.exchange(request);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (status == 200) {
          mine.ms[kind].push_back(ms);
        } else {
          ++mine.errors[kind];
        }
      }
      const std::lock_guard lock(total_mutex);
      for (int k = 0; k < kKinds; ++k) {
        total.ms[k].insert(total.ms[k].end(), mine.ms[k].begin(), mine.ms[k].end());
        total.errors[k] += mine.errors[k];
      }
    });
  }
  for (auto& thread : threads) thread.join();

  bool answered = true;
  std::array<double, kKinds> p99{};
  for (const Kind k : kinds) {
    const std::size_t count = total.ms[k].size();
    answered = answered && count > 0;
    const double p50 = percentile(total.ms[k], 0.50);
    p99[k] = percentile(total.ms[k], 0.99);
    std::printf("%-7s count %6zu  errors %ld  p50 %8.2f ms  p99 %8.2f ms  %8.1f /s\n",
                kKindNames[k], count, total.errors[k], p50, p99[k],
                static_cast<double>(count) / seconds);
  }
  std::printf("%.3f\n", p99[kinds.front()]);
  return answered ? 0 : 1;
}
