#include "base/text.hpp"
#include "voice/handlers.hpp"
#include "voice/speech.hpp"
#include "voice/speech_text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kMissingText = "缺少朗读文本";

float requested_speed(const Json* speed) {
  if (speed == nullptr || !speed->is_number()) return kDefaultSpeakingSpeed;
  return static_cast<float>(speed->get<double>());
}

}  // namespace

Reply tts_handler(const AppState& state, const Json& body) {
  const std::string text = trim(text_or(find_key(body, "text")));
  const float speed = requested_speed(find_key(body, "speed"));
  if (text.empty()) return api_error(400, kMissingText);

  // Handlers already run on the blocking pool, so the job runs right here.
  auto audio = synthesize_speech_blocking(state.config.base_dir, text, speed);
  if (!audio) return api_error_owned(500, audio.error());
  return json_reply({{"audioBase64", std::move(*audio)}, {"mimeType", "audio/wav"}});
}

}  // namespace ondrel
