#pragma once

// Reading a text aloud: the neural speech runtime when it is there and works,
// else the machine's own synthesizer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ondrel {

// How long one synthesizer run may take before it is killed.
inline constexpr std::chrono::seconds kSpeechTimeLimit{120};

// The base64 of the WAV file that reads `text` (already trimmed) aloud, or the
// message the request answers with. Blocks for the whole synthesis; the
// temporary WAV file is gone when it returns.
Result<std::string> synthesize_speech_blocking(const std::filesystem::path& base_dir,
                                               std::string_view text, float speed,
                                               std::chrono::seconds limit = kSpeechTimeLimit);

// The machine's own synthesizer: PowerShell (powershell.exe, then pwsh) with
// the system's speech synthesizer, else espeak-ng, in the absolute entries of
// `path_list`.
struct LocalSynthesizer {
  std::filesystem::path program;
  bool powershell = false;
};
std::optional<LocalSynthesizer> find_local_synthesizer(std::string_view path_list);

// Its argument vector. PowerShell gets a script that writes `wav` with
// `text` in single-quoted strings, so every single quote in them is doubled
// (the speed plays no part); espeak-ng reads the text on its standard input.
std::vector<std::string> local_synthesizer_argv(const LocalSynthesizer& synthesizer,
                                                const std::filesystem::path& wav,
                                                std::string_view text, float speed);

}  // namespace ondrel
