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

// Hold the stand-in speech programs, one a folder: `sarnowel-kokoro` (for
// ONDREL_SPEECH_RUNTIME), `powershell.exe`, `pwsh` and `espeak-ng`, all one
// script (speech/fake_synthesizer.py) that acts by the name it runs under.
inline std::filesystem::path fake_speech_runtime_dir() {
  return support_dir() / "speech" / "runtime";
}
inline std::filesystem::path fake_powershell_dir() {
  return support_dir() / "speech" / "powershell";
}
inline std::filesystem::path fake_pwsh_dir() { return support_dir() / "speech" / "pwsh"; }
inline std::filesystem::path fake_espeak_dir() { return support_dir() / "speech" / "espeak"; }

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
