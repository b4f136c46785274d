// Reads aloud through the espeak-ng that the set-up script installs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "base/process.hpp"
#include "support/server_fixture.hpp"
#include "voice/speech.hpp"

namespace ondrel {
namespace {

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

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(RealEspeak, ReadsChineseAloudIntoAWav) {
  const auto synthesizers = find_local_synthesizers(process_environment("PATH").value_or(""));
  ASSERT_TRUE(synthesizers.size() == 1 && !synthesizers[0].powershell)
      << "scripts/setup.sh installs espeak-ng; PowerShell would be used before it";

  test::TempFolder tmp("ondrel-tts-real-");
  test::ServerSetup setup;
  setup.env = {{"TMPDIR", tmp.path().string()},
               {"ONDREL_SPEECH_RUNTIME", tmp.path().string()}};  // holds no runtime
  test::TestServer server(setup);
  const auto reply =
      server.json("POST", "/api/voice/tts", {{"text", "欢迎来到设计思维工作坊。我们先理解问题。"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["mimeType"], "audio/wav");
  const std::string wav = base64_decode(reply.json()["audioBase64"].get<std::string>());
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_TRUE(test::folder_names(tmp.path()).empty());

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
}

}  // namespace
}  // namespace ondrel
