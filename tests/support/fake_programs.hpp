#pragma once

// The stand-in programs of the speech and PDF tests: where they lie and what
// they recorded. Each lies in a folder of its own, so that PATH chooses
// exactly the ones a test wants.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {

// Holds the stand-in `chromium`.
inline std::filesystem::path fake_browser_dir() { return support_dir() / "browser"; }

// The lines of a JSON-lines record; a line that is no JSON is skipped.
inline std::vector<Json> recorded_lines(const std::filesystem::path& record) {
  std::vector<Json> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_json(line)) lines.push_back(std::move(parsed.value()));
  }
  return lines;
}

}  // namespace ondrel::test
