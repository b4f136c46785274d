/*
 * Turns a system-clock time into UTC text by splitting it into whole seconds for the calendar part
 * and a nanosecond remainder for the fraction.
 */
#include "base/clock.hpp"

#include <ctime>

namespace ondrel {

std::string rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = (since_epoch - seconds).count();
  // The cast to seconds truncates toward zero, so a time before 1970 can leave a negative
  // remainder: -0.25 s splits into 0 s and -250,000,000 ns, which becomes -1 s and 750,000,000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  if (nanos != 0) {
    // Picks the shortest width that loses nothing: 120,000,000 ns gives ".120", 120,500,000 ns
    // gives ".120500".
    if (nanos % 1'000'000 == 0) {
      length += static_cast<std::size_t>(std::snprintf(
          text + length, sizeof text - length, ".%03ld", static_cast<long>(nanos / 1'000'000)));
    } else if (nanos % 1'000 == 0) {
      length += static_cast<std::size_t>(std::snprintf(text + length, sizeof text - length,
                                                       ".%06ld", static_cast<long>(nanos / 1'000)));
    } else {
      length += static_cast<std::size_t>(
          std::snprintf(text + length, sizeof text - length, ".%09ld", static_cast<long>(nanos)));
    }
  }
  return std::string(text, length) + "+00:00";
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace ondrel
