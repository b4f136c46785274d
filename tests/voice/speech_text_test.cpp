#include "voice/speech_text.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "voice/speech.hpp"

namespace ondrel {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SpeakingText, CleansTheTextInTheDefinedOrder) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Part markers, in full-width parentheses only.
      {"（2-1）共情用户 (2-1) 访谈", "共情用户 (2-1) 访谈"},
      {"a（6-2）b（7-1）c", "ab（7-1）c"},
      // Removed one marker after the other: what a removal joins is seen by a later marker.
      {"（2-（2-1）2）x", "x"},
      {"（2-（2-2）1）x", "（2-1）x"},
      // Line feeds become the full-width comma; a carriage return turns into the blank.
      {"第一\r\n第二", "第一 ，第二"},
      {"一\n\n二", "一，，二"},
      // Markdown marks and decorative signs go; the variation selector after one stays.
      {"## 标题 **重点** > 引用 `code` ~~删~~ a_b", "标题 重点 引用 code 删 ab"},
      {"\u00B7\u2022\u23F1\u23F8\u23F9\u25B6\u26A0\u2713\u2728\u2B07\U0001F399\U0001F4CC"
       "\U0001F4F7\U0001F504好",
       "好"},
      {"\u26A0\uFE0F注意", "\uFE0F注意"},
      {"\u2605星 - 1. #", "\u2605星 - 1."},  // nothing else is removed
      // NUL would cut PowerShell's argument short.
      {std::string("前\0后", 7), "前后"},
      // White space of every kind collapses to one blank, none at the ends.
      {" \t a \u3000\u00A0 b \u2028", "a b"},
      {"a\u200Bb", "a\u200Bb"},  // not White_Space
      {"# * #", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(speaking_text(c.in), c.out) << c.in;
}

TEST(SpeakingText, CutsLongTextsAfterTheLastSentenceEndInTheFirst280Characters) {
  const std::string zh280 = repeat("字", 280);
  EXPECT_EQ(speaking_text(zh280), zh280);  // 840 bytes, 280 characters: whole
  EXPECT_EQ(speaking_text(zh280 + "多"), zh280);
  const std::string with_end = repeat("字", 249) + "。" + repeat("字", 50);
  EXPECT_EQ(speaking_text(with_end), repeat("字", 249) + "。");
  EXPECT_EQ(speaking_text(repeat("字", 279) + "？字"), repeat("字", 279) + "？");
  EXPECT_EQ(speaking_text("!" + repeat("字", 300)), "!");     // even as the first character
  EXPECT_EQ(speaking_text(repeat("字", 280) + "。"), zh280);  // the end lies beyond the cut
  // Only a cut prefix can end in a blank; the count is taken after the clean-up.
  EXPECT_EQ(speaking_text(repeat("字", 279) + " x" + repeat("#", 10) + "字"),
            repeat("字", 279) + " ");
  EXPECT_EQ(speaking_text(repeat("#", 300) + zh280), zh280);
}

TEST(SpeakingSpeed, DefaultsClampsAndWritesTwoDigits) {
  struct Case {
    float requested;
    std::string text;
  } cases[] = {
      {0.0f, "0.92"},  {-3.0f, "0.92"}, {0.5f, "0.75"},  {2.0f, "1.35"}, {1.0f, "1.00"},
      {0.92f, "0.92"}, {0.75f, "0.75"}, {1.35f, "1.35"}, {1.1f, "1.10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speed_text(speaking_speed(c.requested)), c.text) << c.requested;
  }
}

TEST(LocalSynthesizer, CommandLines) {
  EXPECT_EQ(powershell_speech_argv("/opt/ps/pwsh", "/tmp/it's/ondrel-tts-1.wav",
                                   "It's \u2018a\u2019 \u201Ab\u201B ok"),
            (std::vector<std::string>{
                "/opt/ps/pwsh", "-NoProfile", "-Command",
                "Add-Type -AssemblyName System.Speech; $s = New-Object "
                "System.Speech.Synthesis.SpeechSynthesizer; "
                "$s.SetOutputToWaveFile('/tmp/it''s/ondrel-tts-1.wav'); "
                "$s.Speak('It''s \u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B ok'); "
                "$s.Dispose()"}));
  // A path that is not UTF-8 reaches the script with U+FFFD in its place.
  EXPECT_NE(
      powershell_speech_argv("/opt/ps/pwsh", "/tmp/\xFF.wav", "x")[3].find("('/tmp/\uFFFD.wav')"),
      std::string::npos);

  struct Case {
    float speed;
    std::string words_per_minute;
  } cases[] = {{0.92f, "161"}, {0.75f, "131"}, {1.35f, "236"}, {1.0f, "175"}, {1.1f, "193"}};
  for (const auto& c : cases) {
    EXPECT_EQ(espeak_speech_argv("/usr/bin/espeak-ng", "cmn-latn-pinyin", "/tmp/a.wav", c.speed),
              (std::vector<std::string>{"/usr/bin/espeak-ng", "-v", "cmn-latn-pinyin", "-s",
                                        c.words_per_minute, "-w", "/tmp/a.wav", "--stdin"}))
        << c.speed;
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"\xFF\xFE\xFD", "//79"},
               {"RIFF\0", "UklGRgA="}};
  cases[6].in = std::string("RIFF\0", 5);
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ondrel
