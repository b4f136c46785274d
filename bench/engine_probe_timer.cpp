// Times the image engine's status probe against its bare references, in
// interleaved rounds so that both sides of each comparison see the same load:
//
//   route up     GET /api/image/status?port=<engine> of a running server
//   bare GET     a fresh libcurl GET of the same engine's /health
//   probe down   image_engine_status() on a port that refuses, in this process
//   route down   GET /api/image/status?port=<refusing> of the server
//   connect      a bare connect() to the refusing port
//   bare refused a fresh libcurl GET of the refusing port
//   health       GET /api/health of the server: its own floor per request
//
// Usage: engine_probe_timer <server port> <engine port> [rounds]
// Prints one line per figure: name, median and 90th percentile in microseconds.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bare_curl.hpp"
#include "base/http_client.hpp"
#include "image/image_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// True when the connection was refused, as it must be.
bool refused_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return refused;
}

struct Figure {
  const char* name;
  std::function<bool()> run;
  std::vector<double> micros;
  int failures = 0;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <server port> <engine port> [rounds]\n", argv[0]);
    return 2;
  }
  const auto server = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto engine = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 400;
  ondrel::init_http_client_library();

  // Bound but not listening: every connect to it is refused while we hold it.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound = loopback(0);
  socklen_t length = sizeof bound;
  ::bind(holder, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&bound), &length);
  const std::uint16_t refusing = ntohs(bound.sin_port);

  const std::string base = "http://127.0.0.1:";
  const std::string route = base + std::to_string(server) + "/api/image/status?port=";
  std::vector<Figure> figures = {
      {"route up", [&] { return bench::curl_get(route + std::to_string(engine), 5000L); }, {}},
      {"bare GET",
       [&] { return bench::curl_get(base + std::to_string(engine) + "/health", 5000L); },
       {}},
      {"probe down", [&] { return !ondrel::image_engine_status(refusing).ok; }, {}},
      {"route down", [&] { return bench::curl_get(route + std::to_string(refusing), 5000L); }, {}},
      {"connect", [&] { return refused_connect(refusing); }, {}},
      {"bare refused",
       [&] { return !bench::curl_get(base + std::to_string(refusing) + "/health", 5000L); },
       {}},
      {"health",
       [&] { return bench::curl_get(base + std::to_string(server) + "/api/health", 5000L); },
       {}},
  };
  const int warmup = 30;
  // A fresh order each round: no figure always follows the same other one,
  // whose peer may still be busy closing its connection.
  std::vector<std::size_t> order(figures.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle(12345);
  for (int round = 0; round < warmup + rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t index : order) {
      Figure& figure = figures[index];
      const auto start = Clock::now();
      const bool ok = figure.run();
      const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (round < warmup) continue;
      figure.micros.push_back(micros);
      if (!ok) ++figure.failures;
    }
  }
  ::close(holder);
  for (const Figure& figure : figures) {
    std::printf("%s|%.1f|%.1f|%d\n", figure.name, percentile(figure.micros, 0.5),
                percentile(figure.micros, 0.9), figure.failures);
  }
  return 0;
}
