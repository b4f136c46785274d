#pragma once

// What of a text is read aloud, and how fast.

#include <string>
#include <string_view>

namespace ondrel {

// The most characters read aloud at once.
inline constexpr std::size_t kMaxSpokenCharacters = 280;

// The text as it is spoken: the material's part markers such as "（2-1）"
// removed, line feeds joined with "，", markdown marks and decorative signs
// (and NUL, which would cut a program's argument) dropped, white space
// collapsed to single blanks, and a text longer than kMaxSpokenCharacters cut
// after the last sentence end within them, or at the limit.
std::string speaking_text(std::string_view text);

// The speed when the request names none.
inline constexpr float kDefaultSpeakingSpeed = 0.92f;

// The requested speed as spoken: 0.92 when it is not above 0, then kept to
// 0.75 to 1.35.
float speaking_speed(float requested);

// The speaking speed with two digits after the point ("0.92", "1.00").
std::string speed_text(float speed);

}  // namespace ondrel
