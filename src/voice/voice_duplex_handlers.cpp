// POST /api/workshops/:id/steps/:idx/voice-duplex: one spoken turn of a group
// on a step, answered by the local full-duplex voice engine and recorded as a
// note of the step.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "app/workshop_route.hpp"
#include "base/engine_address.hpp"
#include "base/engine_call.hpp"
#include "base/text.hpp"
#include "voice/handlers.hpp"
#include "voice/voice_engine.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kDuplexPath = "/api/duplex";

constexpr std::string_view kVoiceGuidePrompt =
    "你是Orlanvale ONDREL 工作坊的现场语音引导师。小组围坐在摆满便利贴和大白板的桌旁，"
    "请用亲切、清晰、简短的中文口语引导他们一步步完成任务。";
constexpr std::string_view kStepContext = "当前步骤：第 0{} 步\n已收集字段：{}";

// Every failure of the engine call is a 500.
constexpr EngineFailureReplies kEngineFailures{
    .status = 500,
    .unreachable = "MiniCPM-o 语音请求失败：{}",
    .unreachable_names_port = false,
    .bad_status = "MiniCPM-o HTTP {}",
};

constexpr std::string_view kDefaultTranscript = "（现场语音发言）";
constexpr std::string_view kDefaultReplyText = "已收到小组发言，请继续讨论并把关键点贴到白板上。";
constexpr std::string_view kDefaultAudioType = "audio/wav";
constexpr std::string_view kDefaultVoiceModel = "MiniCPM-o 4.5 (4-bit)";

// The microphone mark (U+1F399 U+FE0F) and a blank before the transcript.
constexpr std::string_view kNoteValue = "🎙️ {}";

// idx + 1 in decimal; the largest index has no successor in 64 bits.
std::string step_number_text(std::uint64_t idx) {
  if (idx == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
  return std::to_string(idx + 1);
}

// Names the step and carries what it has collected, as compact JSON.
std::string step_context(const Json& document, std::uint64_t idx) {
  const Json* fields = find_path(document, {"steps", idx, "fields"});
  return fill_template(kStepContext,
                       {step_number_text(idx), fields ? to_compact_json(*fields) : "{}"});
}

std::string duplex_request_body(const Json& body, std::string context) {
  Json request = Json::object();
  request["audio_base64"] = text_or(find_key(body, "audioBase64"));
  request["step_context"] = std::move(context);
  request["system_prompt"] = std::string(kVoiceGuidePrompt);
  return to_compact_json(request);
}

// A text of at least one character, else the default.
std::string nonempty_text_or(const Json& reply, std::string_view key, std::string_view fallback) {
  const std::string* text = as_text(find_key(reply, key));
  return text != nullptr && !text->empty() ? *text : std::string(fallback);
}

}  // namespace

Reply voice_duplex_handler(const AppState& state, const std::string& id, std::uint64_t idx,
                           const Json& body) {
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound};
  route.check = [idx](const Json& document) -> Refusal {
    if (!step_gate_open(document, idx)) return api_error(403, kStepGateClosed);
    return std::nullopt;
  };
  route.change = [idx, &body](Json& document, Json& members) -> Refusal {
    const std::uint16_t port =
        engine_port(find_key(body, "voicePort")).value_or(kDefaultVoiceEnginePort);
    const EngineCall call =
        post_engine_json(port, kDuplexPath, duplex_request_body(body, step_context(document, idx)));
    if (!call.reply) {
      return engine_failure_error(kEngineFailures, call, port);
    }
    const Json& reply = *call.reply;  // any other JSON value reads as an empty object

    std::string transcript = nonempty_text_or(reply, "transcript", kDefaultTranscript);
    std::string reply_text = nonempty_text_or(reply, "replyText", kDefaultReplyText);
    // Only the working steps keep notes; the report stage and beyond have none,
    // nor has a step that a hand-edited file lacks.
    if (Json* step = find_working_step(document, idx)) {
      append_step_note(*step, fill_template(kNoteValue, {transcript}), reply_text, true);
    }
    members["mimeType"] = text_or(find_key(reply, "mimeType"), kDefaultAudioType);
    members["model"] = text_or(find_key(reply, "model"), kDefaultVoiceModel);
    members["reply"] = std::move(reply_text);
    members["replyAudioBase64"] = text_or(find_key(reply, "replyAudioBase64"));
    members["transcript"] = std::move(transcript);
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
