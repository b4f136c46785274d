#include "voice/speech_runtime.hpp"

#include <vector>

#include "base/file_io.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace ondrel {

namespace {

constexpr const char* kRuntimeExecutableName = "sarnowel-kokoro";
constexpr const char* kRuntimeFolderName = "speech-output";
constexpr const char* kBundleRuntimeFolder =
    "/Applications/Sarnowel.app/Contents/Resources/speech-output";

std::vector<std::filesystem::path> candidate_folders(
    const std::filesystem::path& base_folder,
    const std::optional<std::string>& runtime_folder_setting) {
  std::vector<std::filesystem::path> candidates;
  if (runtime_folder_setting && is_valid_utf8(*runtime_folder_setting) &&
      !is_blank(*runtime_folder_setting)) {
    candidates.emplace_back(*runtime_folder_setting);
  }
  candidates.push_back(base_folder / kRuntimeFolderName);
  if (const auto parent = parent_folder(base_folder)) {
    candidates.push_back(*parent / kRuntimeFolderName);
  }
  candidates.emplace_back(kBundleRuntimeFolder);
  return candidates;
}

}  // namespace

std::optional<SpeechRuntime> find_speech_runtime(
    const std::filesystem::path& base_folder,
    const std::optional<std::string>& runtime_folder_setting) {
  for (auto& folder : candidate_folders(base_folder, runtime_folder_setting)) {
    auto executable = folder / kRuntimeExecutableName;
    if (names_regular_file(executable)) {
      return SpeechRuntime{std::move(folder), std::move(executable)};
    }
  }
  return std::nullopt;
}

std::optional<SpeechRuntime> find_speech_runtime(const std::filesystem::path& base_folder) {
  return find_speech_runtime(base_folder, process_environment("ONDREL_SPEECH_RUNTIME"));
}

}  // namespace ondrel
