// Reads aloud through the espeak-ng that the set-up script installs, as on a
// machine where it has never run: a fresh home folder and no session of a
// desktop (XDG_RUNTIME_DIR unset).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/process.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "voice/speech.hpp"

namespace ondrel {
namespace {

// Each character adds six bits, and a byte is taken off the top once eight are there: 'U' (20) and
// 'k' (36) make 1316, and shifted right by the 4 bits left over that is 82, 'R'. Takes characters
// of the alphabet only, up to the first '='.
std::string base64_decode(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(kAlphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Starts at the last byte, the most significant one: 22 56 00 00 (hex) gives 22050. The cast to
// unsigned keeps bytes from 0x80 up from spreading their sign over the higher bits. The caller
// makes sure that `at + size` lies within `bytes`.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The voice of the run that wrote a WAV, from the arguments the recording
// espeak-ng wrote down, one run a line; "" when there is none.
std::string voice_of_synthesis(const std::filesystem::path& argv_record) {
  std::istringstream runs(test::read_file(argv_record));
  for (std::string run; std::getline(runs, run);) {
    std::istringstream words(run);
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word);
    const auto voice = std::find(argv.begin(), argv.end(), "-v");
    if (std::find(argv.begin(), argv.end(), "-w") != argv.end() && voice != argv.end() &&
        voice + 1 != argv.end()) {
      return *(voice + 1);
    }
  }
  return "";
}

TEST(RealEspeak, ReadsChineseAloudAsMandarinAndLeavesNothingBehind) {
  const auto synthesizers = find_local_synthesizers(process_environment("PATH").value_or(""));
  ASSERT_EQ(synthesizers.size(), 1u)
      << "scripts/setup.sh installs espeak-ng; PowerShell would be used before it";
  ASSERT_FALSE(synthesizers[0].powershell);

  test::TempFolder tmp("ondrel-tts-real-");
  test::TempFolder home("ondrel-tts-home-");
  test::TempFolder scratch("ondrel-tts-argv-");
  const std::filesystem::path argv_record = scratch.path() / "espeak-argv";
  test::ScopedEnv no_desktop;
  no_desktop.set("XDG_RUNTIME_DIR", std::nullopt);
  test::ServerSetup setup;
  setup.env = {{"TMPDIR", tmp.path().string()},
               {"HOME", home.path().string()},
               {"ONDREL_SPEECH_RUNTIME", scratch.path().string()},  // holds no runtime
               // The recording espeak-ng before the real one.
               {"PATH", (test::support_dir() / "speech" / "recording-espeak").string() + ":" +
                            process_environment("PATH").value_or("")},
               {"REAL_ESPEAK_NG", synthesizers[0].program.string()},
               {"ESPEAK_ARGV_RECORD", argv_record.string()}};
  const auto tmp_before = test::folder_tree(tmp.path());
  const auto home_before = test::folder_tree(home.path());
  test::TestServer server(setup);
  const auto reply =
      server.json("POST", "/api/voice/tts", {{"text", "欢迎来到设计思维工作坊。我们先理解问题。"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["mimeType"], "audio/wav");
  EXPECT_EQ(test::folder_tree(tmp.path()), tmp_before);
  EXPECT_EQ(test::folder_tree(home.path()), home_before);

  const std::string wav = base64_decode(reply.json()["audioBase64"].get<std::string>());
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  // The samples: at least half a second of 16-bit sound that is not silence.
  const std::uint32_t rate = little_endian(wav, 24, 4);
  const std::uint32_t bits = little_endian(wav, 34, 2);
  ASSERT_EQ(bits, 16u);
  const auto data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::string_view samples = std::string_view(wav).substr(data + 8);
  EXPECT_GT(samples.size(), rate) << "shorter than half a second";
  int loudest = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(little_endian(samples, i, 2));
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  EXPECT_GT(loudest, 1000);

  // The voice it chose spells Chinese as Mandarin phonemes with tone numbers;
  // espeak-ng marks a switch to the English rules with "(en)".
  const std::string voice = voice_of_synthesis(argv_record);
  ASSERT_TRUE(voice.starts_with("cmn")) << test::read_file(argv_record);
  SpawnOptions phonemes;
  phonemes.argv = {synthesizers[0].program.string(), "-x", "-q", "-v", voice,
                   "欢迎来到设计思维工作坊"};
  phonemes.extra_env = synthesizer_environment();
  phonemes.out = Stdio::pipe;
  const auto spelled = run_process(phonemes);
  ASSERT_TRUE(spelled.ok()) << spelled.error();
  EXPECT_TRUE(spelled->status.success());
  EXPECT_TRUE(std::regex_search(spelled->out, std::regex("[a-z][1-5]{2}"))) << spelled->out;
  EXPECT_EQ(spelled->out.find("(en)"), std::string::npos) << voice << ": " << spelled->out;
}

}  // namespace
}  // namespace ondrel
