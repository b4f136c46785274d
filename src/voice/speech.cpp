#include "voice/speech.hpp"

#include <cerrno>
#include <cmath>
#include <sstream>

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
// Debian's "cmn" reads the pinyin it makes of each character with English
// rules; the pinyin voice reads it as Mandarin.
constexpr std::string_view kPinyinVoice = "cmn-latn-pinyin";
constexpr std::string_view kPlainMandarinVoice = "cmn";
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

// Whether `voice_list`, as `espeak-ng --voices=` prints it (a heading, then
// one voice a line with its language in the second column), has `language`.
bool lists_voice(const std::string& voice_list, std::string_view language) {
  std::istringstream lines(voice_list);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream columns(line);
    std::string priority;
    std::string listed;
    if (columns >> priority >> listed && listed == language) return true;
  }
  return false;
}

// The Mandarin voices of the espeak-ng at `program`, or nothing when they
// cannot be read.
std::optional<std::string> mandarin_voice_list(const std::filesystem::path& program,
                                               std::chrono::seconds limit) {
  SpawnOptions options;
  options.argv = {program.string(), "--voices=" + std::string(kPlainMandarinVoice)};
  options.extra_env = synthesizer_environment();
  options.out = Stdio::pipe;
  auto run = run_process_within(options, {}, limit);
  if (!run || run->timed_out || !run->status.success()) return std::nullopt;
  return std::move(run->out);
}

// The voice list is read once for each program and kept in `voices`; one
// that could not be read is asked for again next time.
std::string espeak_mandarin_voice(const std::filesystem::path& program, SynthesizerVoices& voices,
                                  std::chrono::seconds limit) {
  if (std::optional<std::string> known = voices.find(program)) return std::move(*known);
  // Not under the cache's lock: the list may take until the time limit.
  const auto list = mandarin_voice_list(program, limit);
  if (!list) return std::string(kPlainMandarinVoice);
  std::string voice(lists_voice(*list, kPinyinVoice) ? kPinyinVoice : kPlainMandarinVoice);
  voices.keep(program, voice);
  return voice;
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
  options.extra_env = synthesizer_environment();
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

// The WAV that one of the machine's own synthesizers wrote, or the message
// its failure answers with.
Result<std::string> run_local_synthesizer(const LocalSynthesizer& synthesizer,
                                          SynthesizerVoices& voices,
                                          const std::filesystem::path& wav, std::string_view text,
                                          float speed, std::chrono::seconds limit) {
  SpawnOptions options;
  options.extra_env = synthesizer_environment();
  options.out = Stdio::inherit;
  options.err = Stdio::inherit;
  std::string_view input;
  if (synthesizer.powershell) {
    options.argv = powershell_speech_argv(synthesizer.program, wav, text);
    options.in = Stdio::inherit;
  } else {
    options.argv = espeak_speech_argv(
        synthesizer.program, espeak_mandarin_voice(synthesizer.program, voices, limit), wav, speed);
    options.in = Stdio::pipe;
    input = text;
  }
  const auto run = run_process_within(options, input, limit);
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

// The WAV from the first of the machine's own synthesizers that succeeds, or
// the message of the last one tried.
Result<std::string> read_aloud_locally(SynthesizerVoices& voices, const std::filesystem::path& wav,
                                       std::string_view text, float speed,
                                       std::chrono::seconds limit) {
  Result<std::string> outcome = Fail{fill_template(kLocalSynthesisFailed, {os_error_text(ENOENT)})};
  for (const auto& synthesizer :
       find_local_synthesizers(process_environment("PATH").value_or(""))) {
    outcome = run_local_synthesizer(synthesizer, voices, wav, text, speed, limit);
    if (outcome) break;
  }
  return outcome;
}

}  // namespace

std::vector<LocalSynthesizer> find_local_synthesizers(std::string_view path_list) {
  std::vector<LocalSynthesizer> found;
  for (const auto name : kPowerShellPrograms) {
    if (auto program = find_executable(name, path_list)) {
      found.push_back({std::move(*program), true});
      break;
    }
  }
  if (auto program = find_executable(kEspeakProgram, path_list)) {
    found.push_back({std::move(*program), false});
  }
  return found;
}

std::vector<std::string> powershell_speech_argv(const std::filesystem::path& program,
                                                const std::filesystem::path& wav,
                                                std::string_view text) {
  const std::string path_text = quote_for_powershell(replace_invalid_utf8(wav.native()));
  return {program.string(), "-NoProfile", "-Command",
          fill_template(kPowerShellScript, {path_text, quote_for_powershell(text)})};
}

std::vector<std::string> espeak_speech_argv(const std::filesystem::path& program,
                                            std::string_view voice,
                                            const std::filesystem::path& wav, float speed) {
  const std::string words_per_minute =
      std::to_string(std::lround(kEspeakWordsPerMinute * static_cast<double>(speed)));
  return {program.string(), "-v", std::string(voice), "-s",
          words_per_minute, "-w", wav.string(),       "--stdin"};
}

// The audio library's sound server is a socket below a file, a path nobody
// can create, so it connects nowhere and makes no runtime folder (a link in
// HOME to a folder in TMPDIR); its configuration is empty, so it reads none
// from HOME.
std::vector<std::pair<std::string, std::string>> synthesizer_environment() {
  return {{"PULSE_SERVER", "unix:/dev/null/no-sound-server"}, {"PULSE_CLIENTCONFIG", "/dev/null"}};
}

Result<std::string> synthesize_speech_blocking(const std::filesystem::path& base_dir,
                                               SynthesizerVoices& voices, std::string_view text,
                                               float speed, std::chrono::seconds limit) {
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
  auto bytes = read_aloud_locally(voices, wav, spoken, speaking, limit);
  if (!bytes) return Fail{bytes.error()};
  return base64_encode(*bytes);
}

}  // namespace ondrel
