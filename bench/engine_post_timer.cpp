// A bare request to an engine process, as the server's own client sends it:
// a fresh client (no proxy, no redirects, one deadline) per POST of a JSON
// body, the reply read whole into memory, nothing parsed.
//
// usage: engine_post_timer <port> <path> <body file> <seconds>
//   Repeats the POST for about <seconds> and prints its median and 99th
//   percentile; fails on any reply but 2xx.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/http_client.hpp"
#include "base/script_engine.hpp"
#include "timing.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: engine_post_timer <port> <path> <body file> <seconds>\n");
    return 2;
  }
  ondrel::init_http_client_library();
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  auto body = ondrel::read_regular_file(argv[3]);
  if (!body) {
    std::printf("error=cannot read %s\n", argv[3]);
    return 1;
  }
  const ondrel::HttpRequest request{
      "POST", ondrel::engine_url(port, argv[2]), {{"Content-Type", "application/json"}}, *body};
  std::vector<double> times;
  std::size_t reply_bytes = 0;
  const auto until = bench::after_seconds(std::atof(argv[4]));
  for (int round = 0; bench::another_round(round, until); ++round) {
    const auto start = bench::Clock::now();
    const auto reply = ondrel::new_http_client(120).send(request);
    const auto end = bench::Clock::now();
    if (!reply || reply->body_error || reply->status < 200 || reply->status > 299) {
      std::printf(
          "error=the engine request failed: %s\n",
          reply ? ("status " + std::to_string(reply->status)).c_str() : reply.error().c_str());
      return 1;
    }
    reply_bytes = reply->body.size();
    times.push_back(bench::ms_between(start, end));
  }
  std::printf("requests=%zu reply_bytes=%zu median_ms=%.3f p99_ms=%.3f\n", times.size(),
              reply_bytes, bench::percentile(times, 0.5), bench::percentile(times, 0.99));
  return 0;
}
