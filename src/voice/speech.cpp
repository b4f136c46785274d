#include "voice/speech.hpp"

#include <cerrno>
#include <cmath>

#include "base/base64.hpp"
#include "base/ids.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "voice/speech_runtime.hpp"
#include "voice/speech_text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kNothingToSpeak = "朗读文本为空";
constexpr std::string_view kLocalSynthesisFailed = "本机语音合成失败：{}";
constexpr std::string_view kLocalSynthesisError = "本机语音合成返回错误";
constexpr std::string_view kTimedOut = "超时（{} 秒）";

constexpr std::string_view kPowerShellScript =
    "Add-Type -AssemblyName System.Speech; $s = New-Object "
    "System.Speech.Synthesis.SpeechSynthesizer; $s.SetOutputToWaveFile('{}'); $s.Speak('{}'); "
    "$s.Dispose()";
constexpr std::string_view kPowerShellPrograms[] = {"powershell.exe", "pwsh"};
constexpr std::string_view kEspeakProgram = "espeak-ng";
// espeak-ng's words per minute at speed 1.
constexpr double kEspeakWordsPerMinute = 175;

// A bare WAV header: silence reported as speech.
constexpr std::size_t kWavHeaderSize = 44;

// Every character PowerShell takes for a single quote ends a single-quoted
// string unless it is doubled.
std::string quote_for_powershell(std::string_view text) {
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    bool quote = false;
    for (const auto q : kQuotes) {
      if (text.substr(pos).starts_with(q)) {
        out.append(q).append(q);
        pos += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) out += text[pos++];
  }
  return out;
}

// The WAV that the neural runtime wrote, or nothing when it is missing, fails,
// takes too long or leaves no usable file: the caller then falls back
// without telling.
std::optional<std::string> run_speech_runtime(const SpeechRuntime& runtime,
                                              const std::filesystem::path& wav,
                                              std::string_view text, float speed,
                                              std::chrono::seconds limit) {
  // The child changes into the runtime's folder before it starts the
  // program, so a relative path would be looked up from there a second time.
  std::error_code unresolved;
  const auto executable = std::filesystem::absolute(runtime.executable, unresolved);
  SpawnOptions options;
  options.argv = {executable.string(), wav.string(), speed_text(speed)};
  options.working_dir = runtime.folder;
  options.in = Stdio::pipe;
  options.out = Stdio::null;
  options.err = Stdio::null;
  // It shares the server's console and process group, as started.
  options.new_session = false;
  const auto run = run_process_within(options, text, limit);
  if (!run || run->timed_out || !run->status.success()) {
    remove_quietly(wav);
    return std::nullopt;
  }
  auto bytes = read_file_reporting(wav);
  remove_quietly(wav);
  if (!bytes || bytes->size() <= kWavHeaderSize) return std::nullopt;
  return std::move(*bytes);
}

// The WAV from the machine's own synthesizer, or the message the request
// answers with.
Result<std::string> run_local_synthesizer(const std::filesystem::path& wav, std::string_view text,
                                          float speed, std::chrono::seconds limit) {
  const auto synthesizer = find_local_synthesizer(process_environment("PATH").value_or(""));
  if (!synthesizer) return Fail{fill_template(kLocalSynthesisFailed, {os_error_text(ENOENT)})};
  SpawnOptions options;
  options.argv = local_synthesizer_argv(*synthesizer, wav, text, speed);
  options.in = synthesizer->powershell ? Stdio::inherit : Stdio::pipe;
  options.out = Stdio::inherit;
  options.err = Stdio::inherit;
  const auto run = run_process_within(options, synthesizer->powershell ? "" : text, limit);
  if (!run) return Fail{fill_template(kLocalSynthesisFailed, {run.error()})};
  if (run->timed_out) {
    remove_quietly(wav);
    const std::string timed_out = fill_template(kTimedOut, {std::to_string(limit.count())});
    return Fail{fill_template(kLocalSynthesisFailed, {timed_out})};
  }
  if (!run->status.success()) {
    remove_quietly(wav);
    return Fail{std::string(kLocalSynthesisError)};
  }
  auto bytes = read_file_reporting(wav);
  remove_quietly(wav);
  if (!bytes) return Fail{bytes.error()};
  if (bytes->size() <= kWavHeaderSize) return Fail{std::string(kLocalSynthesisError)};
  return std::move(*bytes);
}

}  // namespace

std::optional<LocalSynthesizer> find_local_synthesizer(std::string_view path_list) {
  for (const auto name : kPowerShellPrograms) {
    if (auto found = find_executable(name, path_list)) return LocalSynthesizer{*found, true};
  }
  if (auto found = find_executable(kEspeakProgram, path_list)) return LocalSynthesizer{*found};
  return std::nullopt;
}

std::vector<std::string> local_synthesizer_argv(const LocalSynthesizer& synthesizer,
                                                const std::filesystem::path& wav,
                                                std::string_view text, float speed) {
  const std::string program = synthesizer.program.string();
  if (synthesizer.powershell) {
    const std::string path_text = quote_for_powershell(replace_invalid_utf8(wav.native()));
    return {program, "-NoProfile", "-Command",
            fill_template(kPowerShellScript, {path_text, quote_for_powershell(text)})};
  }
  const long words_per_minute = std::lround(kEspeakWordsPerMinute * static_cast<double>(speed));
  return {program, "-v",         "cmn",    "-s", std::to_string(words_per_minute),
          "-w",    wav.string(), "--stdin"};
}

Result<std::string> synthesize_speech_blocking(const std::filesystem::path& base_dir,
                                               std::string_view text, float speed,
                                               std::chrono::seconds limit) {
  const std::string spoken = speaking_text(text);
  if (is_blank(spoken)) return Fail{std::string(kNothingToSpeak)};
  const float speaking = speaking_speed(speed);
  const std::filesystem::path wav =
      temporary_folder() / ("ondrel-tts-" + Uuid::random_v4().simple() + ".wav");

  if (const auto runtime = find_speech_runtime(base_dir)) {
    if (auto bytes = run_speech_runtime(*runtime, wav, spoken, speaking, limit)) {
      return base64_encode(*bytes);
    }
  }
  auto bytes = run_local_synthesizer(wav, spoken, speaking, limit);
  if (!bytes) return Fail{bytes.error()};
  return base64_encode(*bytes);
}

}  // namespace ondrel
