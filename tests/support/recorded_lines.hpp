#pragma once

// The JSON-lines records that the stand-in programs and services write, one
// object a line, as the tests read them back.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace ondrel::test {

// The lines of a JSON-lines record; a line that is no JSON is skipped, and a
// missing record has none.
inline std::vector<Json> recorded_lines(const std::filesystem::path& record) {
  std::vector<Json> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_json(line)) lines.push_back(std::move(parsed.value()));
  }
  return lines;
}

}  // namespace ondrel::test
