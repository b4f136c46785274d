// The fixed floor under every request that updates or lists workshops: what
// touching a document costs at the least, measured with nothing of the
// server's own code, so that making the server faster never moves it.
//
// usage: floor cycle <folder> <seconds> <threads> <id-prefix>
//   Thread t (0-based) repeats, on <folder>/<id-prefix><t as two hex
//   digits>.json for about <seconds>: read the file, parse it with simdjson's
//   DOM parser (no conversion to any other tree), write the same bytes to a
//   temporary file beside it, fsync, rename it over the file. Prints the median
//   and 99th percentile of one cycle over all threads, and of each phase.
// usage: floor list <folder> <seconds>
//   Repeats reading and simdjson-parsing every .json file of <folder>, and
//   prints the median of one pass over all of them.
//
// Output: one line of key=value pairs; median_ms is the figure to compare.

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "timing.hpp"

namespace {

using bench::after_seconds;
using bench::another_round;
using bench::Clock;
using bench::ms_between;
using bench::percentile;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_durably(const std::filesystem::path& path, const simdjson::padded_string& bytes) {
  const std::filesystem::path temporary = path.string() + ".floor-tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool flushed = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return flushed && ::rename(temporary.c_str(), path.c_str()) == 0;
}

struct Samples {
  std::vector<double> total, read, parse, write;
  std::string error;
};

void run_cycles(const std::filesystem::path& file, Clock::time_point until, Samples& out) {
  simdjson::dom::parser parser;
  for (int round = 0; another_round(round, until); ++round) {
    const auto t0 = Clock::now();
    auto bytes = simdjson::padded_string::load(file.string());
    if (bytes.error()) {
      out.error = "cannot read " + file.string();
      return;
    }
    const auto t1 = Clock::now();
    simdjson::dom::element document;
    if (parser.parse(bytes.value_unsafe()).get(document)) {
      out.error = "cannot parse " + file.string();
      return;
    }
    const auto t2 = Clock::now();
    if (!write_durably(file, bytes.value_unsafe())) {
      out.error = "cannot write " + file.string();
      return;
    }
    const auto t3 = Clock::now();
    out.total.push_back(ms_between(t0, t3));
    out.read.push_back(ms_between(t0, t1));
    out.parse.push_back(ms_between(t1, t2));
    out.write.push_back(ms_between(t2, t3));
  }
}

int cycle_main(const std::filesystem::path& folder, double seconds, int threads,
               const std::string& prefix) {
  const std::vector<Samples> samples =
      bench::on_each_workshop<Samples>(folder, threads, prefix, seconds, run_cycles);

  Samples all;
  for (const auto& s : samples) {
    if (!s.error.empty()) {
      std::printf("error=%s\n", s.error.c_str());
      return 1;
    }
    all.total.insert(all.total.end(), s.total.begin(), s.total.end());
    all.read.insert(all.read.end(), s.read.begin(), s.read.end());
    all.parse.insert(all.parse.end(), s.parse.begin(), s.parse.end());
    all.write.insert(all.write.end(), s.write.begin(), s.write.end());
  }
  std::printf(
      "cycles=%zu median_ms=%.3f p99_ms=%.3f read_ms=%.3f parse_ms=%.3f "
      "write_fsync_rename_ms=%.3f\n",
      all.total.size(), percentile(all.total, 0.5), percentile(all.total, 0.99),
      percentile(all.read, 0.5), percentile(all.parse, 0.5), percentile(all.write, 0.5));
  return 0;
}

int list_main(const std::filesystem::path& folder, double seconds) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  simdjson::dom::parser parser;
  const auto until = after_seconds(seconds);
  std::vector<double> times;
  for (int round = 0; another_round(round, until); ++round) {
    const auto t0 = Clock::now();
    for (const auto& file : files) {
      auto bytes = simdjson::padded_string::load(file.string());
      simdjson::dom::element document;
      if (bytes.error() || parser.parse(bytes.value_unsafe()).get(document)) {
        std::printf("error=cannot read or parse %s\n", file.c_str());
        return 1;
      }
    }
    times.push_back(ms_between(t0, Clock::now()));
  }
  std::printf("files=%zu passes=%zu median_ms=%.3f\n", files.size(), times.size(),
              percentile(times, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cycle" && argc == 6) {
    return cycle_main(argv[2], std::atof(argv[3]), std::max(1, std::atoi(argv[4])), argv[5]);
  }
  if (mode == "list" && argc == 4) return list_main(argv[2], std::atof(argv[3]));
  std::fprintf(stderr,
               "usage: floor cycle <folder> <seconds> <threads> <id-prefix>\n"
               "       floor list <folder> <seconds>\n");
  return 2;
}
