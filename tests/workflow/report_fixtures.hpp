#pragma once

// The fixture workshop of the report tests and the files expected from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {

inline std::filesystem::path report_golden_dir() {
  return support_dir().parent_path() / "workflow" / "golden";
}

inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Six confirmed steps with every field the report reads, photos and
// discussion summaries; the workshop file's bytes as stored on disk.
inline std::string report_workshop_text() {
  return read_file_bytes(report_golden_dir() / "report_workshop.json");
}

inline Json report_workshop() {
  Result<Json> parsed = parse_json(report_workshop_text());
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? std::move(parsed.value()) : Json();
}

// The filled template for report_workshop(), and the evidence (pretty form)
// that the language model receives for it.
inline std::string expected_report_markdown() {
  return read_file_bytes(report_golden_dir() / "project_report.md");
}
inline std::string expected_report_evidence() {
  return read_file_bytes(report_golden_dir() / "report_evidence.json");
}

// Six steps whose `confirmed` is true and nothing else.
inline Json confirmed_steps() {
  Json steps = Json::array();
  for (int i = 0; i < 6; ++i) steps.push_back(Json{{"confirmed", true}});
  return steps;
}

}  // namespace ondrel::test
