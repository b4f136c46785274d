#pragma once

// Where the neural speech runtime lives. The read-aloud job runs it; the voice
// status and the model catalogue only ask whether it is there.

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

struct SpeechRuntime {
  std::filesystem::path folder;
  std::filesystem::path executable;  // `folder` joined with "sarnowel-kokoro"
};

// The first of these folders that holds a regular file (links followed)
// named "sarnowel-kokoro": `runtime_folder_setting` when it is valid UTF-8
// and not blank (used untrimmed), `base_folder`/speech-output, the base
// folder's parent's speech-output, and the application bundle's folder.
// Never fails: an entry that cannot be examined rules its candidate out.
// Nothing is cached; every call looks again.
std::optional<SpeechRuntime> find_speech_runtime(
    const std::filesystem::path& base_folder,
    const std::optional<std::string>& runtime_folder_setting);

// The same with ONDREL_SPEECH_RUNTIME read from the server's environment.
std::optional<SpeechRuntime> find_speech_runtime(const std::filesystem::path& base_folder);

}  // namespace ondrel
