#pragma once

// Reading a text aloud: the neural speech runtime when it is there and works,
// else the machine's own synthesizer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "voice/synthesizer_voices.hpp"

namespace ondrel {

// How long one synthesizer run may take before it is killed.
inline constexpr std::chrono::seconds kSpeechTimeLimit{120};

// The base64 of the WAV file that reads `text` (already trimmed) aloud, or the
// message the request answers with. Blocks for the whole synthesis; the
// temporary WAV file is gone when it returns. The Mandarin voice of espeak-ng
// is looked up in `voices`, and kept there once its list could be read.
Result<std::string> synthesize_speech_blocking(const std::filesystem::path& base_dir,
                                               SynthesizerVoices& voices, std::string_view text,
                                               float speed,
                                               std::chrono::seconds limit = kSpeechTimeLimit);

// The machine's own synthesizers in the order they are tried: PowerShell
// (powershell.exe, else pwsh) with the system's speech synthesizer, then
// espeak-ng, each when found in the absolute entries of `path_list`. The
// next one is tried when one fails.
struct LocalSynthesizer {
  std::filesystem::path program;
  bool powershell = false;
};
std::vector<LocalSynthesizer> find_local_synthesizers(std::string_view path_list);

// PowerShell's argument vector: a script that writes `wav` with `text` in
// single-quoted strings, so every single quote in them is doubled.
std::vector<std::string> powershell_speech_argv(const std::filesystem::path& program,
                                                const std::filesystem::path& wav,
                                                std::string_view text);

// espeak-ng's, which reads the text on its standard input.
std::vector<std::string> espeak_speech_argv(const std::filesystem::path& program,
                                            std::string_view voice,
                                            const std::filesystem::path& wav, float speed);

// What every synthesizer child gets on top of the server's environment, which
// it otherwise inherits: its audio library (espeak-ng links the PulseAudio
// client) connects to no sound server and keeps no per-user state, so a run
// leaves nothing in TMPDIR or HOME.
std::vector<std::pair<std::string, std::string>> synthesizer_environment();

}  // namespace ondrel
