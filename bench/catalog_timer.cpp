// Times the model catalogue listing against its two bare parts, in
// interleaved rounds so that every figure sees the same load:
//
//   listing    GET /api/models/catalog?port=<tags> of a running server
//   tags       a fresh libcurl GET of the same fake Ollama's /api/tags
//   walk       a plain recursive walk of the models folder, summing sizes
//
// Usage: catalog_timer <server port> <tags port> <models folder> [rounds]
// Prints one line per figure: name|median µs|90th percentile µs|failures.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bare_curl.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool walk(const std::filesystem::path& folder) {
  std::error_code error;
  std::uintmax_t bytes = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) bytes += it->file_size(error);
  }
  return !error && bytes > 0;
}

struct Figure {
  std::string name;
  std::function<bool()> run;
  std::vector<double> micros{};
  int failures = 0;
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: catalog_timer <server port> <tags port> <models folder> [rounds]\n");
    return 2;
  }
  const std::string server = argv[1], tags = argv[2];
  const std::filesystem::path models = argv[3];
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 200;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<Figure> figures = {
      {"listing",
       [&] {
         return bench::curl_get("http://127.0.0.1:" + server + "/api/models/catalog?port=" + tags,
                                10000L);
       }},
      {"tags", [&] { return bench::curl_get("http://127.0.0.1:" + tags + "/api/tags", 10000L); }},
      {"walk", [&] { return walk(models); }},
  };
  for (Figure& f : figures) (void)f.run();  // warm up caches and the stand-in
  for (int round = 0; round < rounds; ++round) {
    for (Figure& f : figures) {
      const auto start = Clock::now();
      const bool ok = f.run();
      const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (ok) {
        f.micros.push_back(micros);
      } else {
        ++f.failures;
      }
    }
  }
  for (const Figure& f : figures) {
    if (f.micros.empty()) {
      std::printf("%s|0|0|%d\n", f.name.c_str(), f.failures);
      continue;
    }
    std::printf("%s|%.1f|%.1f|%d\n", f.name.c_str(), percentile(f.micros, 0.5),
                percentile(f.micros, 0.9), f.failures);
  }
  return 0;
}
