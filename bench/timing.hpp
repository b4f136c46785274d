#pragma once

// What the bench programs share for timing: the clock, percentiles, and one
// thread per workshop file released together.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
// Every measurement takes at least this many rounds, however short its time.
constexpr int kMinRounds = 3;
constexpr int kMaxRounds = 100000;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

inline Clock::time_point after_seconds(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// True while a measurement that started its rounds should take another.
inline bool another_round(int round, Clock::time_point until) {
  return round < kMaxRounds && (round < kMinRounds || Clock::now() < until);
}

// Runs `work(file, until, samples[t])` on thread t for the file
// <folder>/<prefix><t as two hex digits>.json, all threads released at once
// and measuring for about `seconds`; returns every thread's samples.
template <class Samples, class Work>
std::vector<Samples> on_each_workshop(const std::filesystem::path& folder, int threads,
                                      const std::string& prefix, double seconds, Work work) {
  std::vector<Samples> samples(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  std::latch start(threads + 1);
  Clock::time_point until;
  for (int t = 0; t < threads; ++t) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%02x", t & 0xff);
    const auto file = folder / (prefix + suffix + ".json");
    workers.emplace_back([&, file, t] {
      start.arrive_and_wait();
      work(file, until, samples[static_cast<std::size_t>(t)]);
    });
  }
  until = after_seconds(seconds);
  start.arrive_and_wait();
  for (auto& worker : workers) worker.join();
  return samples;
}

}  // namespace bench
