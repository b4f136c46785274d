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

#include "http_connection.hpp"

namespace {

using bench::Connection;
using Clock = std::chrono::steady_clock;

enum Kind { kList, kRead, kUpdate, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"list", "read", "update"};

struct Tally {
  std::array<std::vector<double>, kKinds> ms;  // latencies of the 200 replies
  std::array<long, kKinds> errors{};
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
