#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "voice/handlers.hpp"
#include "voice/speech.hpp"
#include "voice/speech_text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kMissingText = "缺少朗读文本";

float requested_speed(const Json* speed) {
  if (speed == nullptr || !speed->is_number()) return kDefaultSpeakingSpeed;
  // A double beyond the float range has no float to convert to; the speed is
  // clamped far inside it afterwards anyway.
  constexpr double kLargest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(speed->get<double>(), -kLargest, kLargest));
}

}  // namespace

Reply tts_handler(const AppState& state, const Json& body) {
  const std::string text = trim(text_or(find_key(body, "text")));
  const float speed = requested_speed(find_key(body, "speed"));
  if (text.empty()) return api_error(400, kMissingText);

  // Handlers already run on the blocking pool, so the job runs right here.
  auto audio =
      synthesize_speech_blocking(state.config.base_dir, *state.synthesizer_voices, text, speed);
  if (!audio) return api_error_owned(500, audio.error());
  // Written as text: base64 needs no escaping, and the general writer would
  // spend longer on a WAV of several megabytes than the rest of the reply.
  std::string reply;
  reply.reserve(audio->size() + 64);
  reply.append(R"({"audioBase64":")").append(*audio).append(R"(","mimeType":"audio/wav"})");
  return json_text_reply(std::move(reply));
}

}  // namespace ondrel
