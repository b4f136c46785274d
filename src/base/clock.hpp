#pragma once

#include <chrono>
#include <string>

namespace ondrel {

// RFC 3339 in UTC: seconds, a fraction of 3, 6 or 9 digits only when it is
// not zero, and "+00:00" ("2026-12-21T22:25:08.123+00:00").
std::string rfc3339(std::chrono::system_clock::time_point when);
std::string rfc3339_now();

}  // namespace ondrel
