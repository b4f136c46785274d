#pragma once

// The stand-in programs of the speech and PDF tests: where they lie and what
// they recorded. Each lies in a folder of its own, so that PATH chooses
// exactly the ones a test wants.

#include <filesystem>

#include "support/recorded_lines.hpp"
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

}  // namespace ondrel::test
