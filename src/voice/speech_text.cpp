#include "voice/speech_text.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"

namespace ondrel {
namespace {

// The front end numbers the parts of its material like this; read aloud they
// are noise.
constexpr std::string_view kPartMarkers[] = {"（2-1）", "（2-2）", "（3-1）", "（3-2）",
                                             "（4-1）", "（5-1）", "（6-1）", "（6-2）"};

// Markdown marks and the signs that decorate the front end's texts.
constexpr char32_t kUnspokenSigns[] = {
    U'#',      U'*',      U'>',          U'_',          U'`',          U'~',          U'\u00B7',
    U'\u2022', U'\u23F1', U'\u23F8',     U'\u23F9',     U'\u25B6',     U'\u26A0',     U'\u2713',
    U'\u2728', U'\u2B07', U'\U0001F399', U'\U0001F4CC', U'\U0001F4F7', U'\U0001F504',
    U'\0',  // would cut the text short as a program's argument
};

constexpr char32_t kSentenceEnds[] = {U'。', U'！', U'？', U'!', U'?'};

constexpr float kSlowestSpeed = 0.75f;
constexpr float kFastestSpeed = 1.35f;

void remove_all(std::string& text, std::string_view piece) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(piece, pos)) != std::string::npos;) {
    out.append(text, pos, hit - pos);
    pos = hit + piece.size();
  }
  out.append(text, pos);
  text = std::move(out);
}

template <std::size_t N>
bool is_one_of(char32_t c, const char32_t (&set)[N]) {
  return std::find(std::begin(set), std::end(set), c) != std::end(set);
}

}  // namespace

std::string speaking_text(std::string_view text) {
  std::string marked(text);
  for (const auto marker : kPartMarkers) remove_all(marked, marker);

  std::u32string spoken;
  bool blank_pending = false;
  for (char32_t c : decode_utf8(marked)) {
    if (c == U'\n') c = U'，';
    if (is_one_of(c, kUnspokenSigns)) continue;
    if (is_white_space(c)) {
      blank_pending = !spoken.empty();
      continue;
    }
    if (blank_pending) spoken += U' ';
    blank_pending = false;
    spoken += c;
  }

  if (spoken.size() > kMaxSpokenCharacters) {
    spoken.resize(kMaxSpokenCharacters);
    const auto end = std::find_if(spoken.rbegin(), spoken.rend(),
                                  [](char32_t c) { return is_one_of(c, kSentenceEnds); });
    if (end != spoken.rend()) spoken.erase(end.base(), spoken.end());
  }
  return encode_utf8(spoken);
}

float speaking_speed(float requested) {
  const float speed = requested > 0 ? requested : kDefaultSpeakingSpeed;
  return std::clamp(speed, kSlowestSpeed, kFastestSpeed);
}

std::string speed_text(float speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(speed));
  return text;
}

}  // namespace ondrel
