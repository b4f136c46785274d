// The work a workshop update cannot avoid, without any server around it:
// read the workshop file, parse it, serialise it again in the file form, write
// the temporary file, flush it to disk and rename it over the file. Uses the
// server's own parser and pretty writer.
//
// usage: bare_save_cycle cycle <folder> <seconds> <threads> <id-prefix> [<snapshots>]
//   Thread t (0-based) repeats the cycle on <folder>/<id-prefix><t as two hex
//   digits>.json for about <seconds>. Prints the cycle's median and 99th
//   percentile over all threads, and the median of each phase. With
//   <snapshots>, each cycle also writes the file form, unflushed, to
//   <snapshots>/<id>/workshop-snapshot.json, as a route with a snapshot does.
// usage: bare_save_cycle load <file> <seconds>
//   Repeats what reading a workshop cannot avoid (read the file, parse it,
//   serialise it in the compact reply form) and prints median and p99.
// usage: bare_save_cycle list <folder> <seconds>
//   Repeats reading and parsing every .json file of <folder> (what listing
//   the workshops costs at the least) and prints the median per listing.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "timing.hpp"

namespace {

using bench::after_seconds;
using bench::another_round;
using bench::Clock;
using bench::ms_between;
using bench::percentile;

// The server's own file reader.
bool read_file(const std::filesystem::path& path, std::string& text) {
  auto content = ondrel::read_regular_file(path);
  if (!content) return false;
  text = std::move(*content);
  return true;
}

bool write_durably(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool flushed = ondrel::write_all(fd, text) && ::fsync(fd) == 0;
  ::close(fd);
  return flushed && ::rename(temporary.c_str(), path.c_str()) == 0;
}

// Where each cycle also writes its snapshot; empty for none.
std::filesystem::path snapshot_root;

bool write_snapshot(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path folder = snapshot_root / file.stem();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path snapshot = folder / "workshop-snapshot.json";
  const int fd = ::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ondrel::write_all(fd, text);
  ::close(fd);
  return written;
}

struct CycleSamples {
  std::vector<double> total, read, parse, serialise, write;
  bool failed = false;
};

void run_cycles(const std::filesystem::path& file, Clock::time_point until, CycleSamples& out) {
  std::string text;
  for (int round = 0; another_round(round, until); ++round) {
    const auto t0 = Clock::now();
    if (!read_file(file, text)) {
      out.failed = true;
      return;
    }
    const auto t1 = Clock::now();
    auto document = ondrel::parse_json(text);
    if (!document) {
      out.failed = true;
      return;
    }
    const auto t2 = Clock::now();
    const std::string pretty = ondrel::to_pretty_json(*document);
    const auto t3 = Clock::now();
    if (!write_durably(file, pretty) || (!snapshot_root.empty() && !write_snapshot(file, pretty))) {
      out.failed = true;
      return;
    }
    const auto t4 = Clock::now();
    out.total.push_back(ms_between(t0, t4));
    out.read.push_back(ms_between(t0, t1));
    out.parse.push_back(ms_between(t1, t2));
    out.serialise.push_back(ms_between(t2, t3));
    out.write.push_back(ms_between(t3, t4));
  }
}

int cycle_main(const std::filesystem::path& folder, double seconds, int threads,
               const std::string& prefix) {
  const std::vector<CycleSamples> samples =
      bench::on_each_workshop<CycleSamples>(folder, threads, prefix, seconds, run_cycles);

  CycleSamples all;
  for (const auto& s : samples) {
    if (s.failed) {
      std::printf("error=a cycle failed (read, parse or write) in %s\n", folder.c_str());
      return 1;
    }
    all.total.insert(all.total.end(), s.total.begin(), s.total.end());
    all.read.insert(all.read.end(), s.read.begin(), s.read.end());
    all.parse.insert(all.parse.end(), s.parse.begin(), s.parse.end());
    all.serialise.insert(all.serialise.end(), s.serialise.begin(), s.serialise.end());
    all.write.insert(all.write.end(), s.write.begin(), s.write.end());
  }
  std::printf(
      "cycles=%zu median_ms=%.3f p99_ms=%.3f read_ms=%.3f parse_ms=%.3f serialise_ms=%.3f "
      "write_fsync_rename_ms=%.3f\n",
      all.total.size(), percentile(all.total, 0.5), percentile(all.total, 0.99),
      percentile(all.read, 0.5), percentile(all.parse, 0.5), percentile(all.serialise, 0.5),
      percentile(all.write, 0.5));
  return 0;
}

int load_main(const std::filesystem::path& file, double seconds) {
  const auto until = after_seconds(seconds);
  std::vector<double> times;
  std::string text;
  std::size_t reply_bytes = 0;
  for (int round = 0; another_round(round, until); ++round) {
    const auto t0 = Clock::now();
    if (!read_file(file, text)) {
      std::printf("error=cannot read %s\n", file.c_str());
      return 1;
    }
    auto document = ondrel::parse_json(text);
    if (!document) {
      std::printf("error=cannot parse %s\n", file.c_str());
      return 1;
    }
    reply_bytes = ondrel::to_compact_json(*document).size();
    times.push_back(ms_between(t0, Clock::now()));
  }
  std::printf("loads=%zu reply_bytes=%zu median_ms=%.3f p99_ms=%.3f\n", times.size(), reply_bytes,
              percentile(times, 0.5), percentile(times, 0.99));
  return 0;
}

int list_main(const std::filesystem::path& folder, double seconds) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  const auto until = after_seconds(seconds);
  std::vector<double> times;
  std::string text;
  for (int round = 0; another_round(round, until); ++round) {
    const auto t0 = Clock::now();
    for (const auto& file : files) {
      if (!read_file(file, text) || !ondrel::parse_json(text)) {
        std::printf("error=cannot read or parse %s\n", file.c_str());
        return 1;
      }
    }
    times.push_back(ms_between(t0, Clock::now()));
  }
  std::printf("files=%zu listings=%zu median_ms=%.3f\n", files.size(), times.size(),
              percentile(times, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "cycle" && (argc == 6 || argc == 7)) {
    if (argc == 7) snapshot_root = argv[6];
    return cycle_main(argv[2], std::atof(argv[3]), std::max(1, std::atoi(argv[4])), argv[5]);
  }
  if (mode == "load" && argc == 4) return load_main(argv[2], std::atof(argv[3]));
  if (mode == "list" && argc == 4) return list_main(argv[2], std::atof(argv[3]));
  std::fprintf(
      stderr,
      "usage: bare_save_cycle cycle <folder> <seconds> <threads> <id-prefix> [<snapshots>]\n"
      "       bare_save_cycle load <file> <seconds>\n"
      "       bare_save_cycle list <folder> <seconds>\n");
  return 2;
}
