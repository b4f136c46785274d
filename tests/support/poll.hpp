#pragma once

// Waiting in a test for something another process or thread brings about.

#include <chrono>
#include <thread>

namespace ondrel::test {

// Asks `done` until it holds, pausing `interval` between asks, and once more
// when `timeout` has run out; whether it held.
template <typename Done>
bool poll_until(Done&& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace ondrel::test
