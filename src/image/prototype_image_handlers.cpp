// POST /api/workshops/:id/steps/4/generate-image: the prototype main image of
// step 4, drawn by the local image engine from an English prompt that the
// local model writes out of the group's brief (or a fixed prompt without one).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "app/workshop_route.hpp"
#include "base/engine_address.hpp"
#include "base/engine_call.hpp"
#include "base/text.hpp"
#include "image/handlers.hpp"
#include "image/image_engine.hpp"
#include "ollama/chat.hpp"
#include "workflow/steps/route_texts.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kGateClosed = "请先完成前四步，再生成原型主图。";
// A hand-edited file whose gate opens but which has no step 4 to write into.
constexpr std::string_view kPrototypeStepMissing = "工作坊缺少第 5 步";
constexpr std::string_view kNoImageData = "图片引擎未返回图像数据";
// Every failure of the engine call is a 502; an unreachable engine is named
// by its port.
constexpr EngineFailureReplies kEngineFailures{
    .status = 502,
    .unreachable =
        "未检测到 127.0.0.1:{} 上的 SD 1.5 + LCM 本地图片引擎，"
        "请先在右上角「本地引擎」或「模型管理」中启动。",
    .unreachable_names_port = true,
    .bad_status = "SD 1.5 + LCM 返回 HTTP {}",
};

// ---- The style of each prototype kind (0 interface sketch, 1 physical or
// service flow, 2 storyboard; any other number draws the interface style).

struct PrototypeStyle {
  std::string_view text;
  std::uint64_t height;
};

constexpr PrototypeStyle kInterfaceStyle{
    "clean modern UI dashboard wireframe mockup, flat vector interface design, crisp minimal "
    "layout, soft neutral background, high readability",
    512};
constexpr PrototypeStyle kProductStyle{
    "isometric architectural and industrial product concept illustration, bright studio "
    "lighting, clean diagram, no text",
    512};
constexpr PrototypeStyle kStoryboardStyle{
    "3x3 grid comic storyboard illustration, 9 square panels, warm modern animation illustration "
    "style, NO text, NO subtitles, NO speech bubbles",
    768};

const PrototypeStyle& prototype_style(std::int64_t type) {
  switch (type) {
    case 1:
      return kProductStyle;
    case 2:
      return kStoryboardStyle;
    default:
      return kInterfaceStyle;
  }
}

constexpr std::string_view kFallbackPrompt =
    "{}, design thinking prototype concept for modern smart campus and collaborative service";

// ---- The English prompt.

constexpr std::string_view kPromptSystemMessage =
    "You output only a single concise English Stable Diffusion prompt with no explanations.";
constexpr std::string_view kPromptUserMessage =
    "Convert this Chinese design-thinking prototype brief into ONE concise English Stable "
    "Diffusion 1.5 prompt (max 50 words, comma-separated visual tags, no Chinese, no markdown):\n"
    "Idea: {}\n"
    "Purpose: {}\n"
    "Visual description: {}\n"
    "Required style: {}";
ChatOptions prompt_options() { return ChatOptions{0.3f, 120, std::nullopt}; }

// ---- The image engine's request and reply.

constexpr std::string_view kGeneratePath = "/api/generate";
constexpr std::string_view kNegativePrompt =
    "blurry, low quality, distorted, watermark, ugly, text, letters, subtitle";
constexpr std::uint64_t kImageWidth = 768;
constexpr double kGuidanceScale = 1.5;
constexpr std::int64_t kDefaultSamplingSteps = 6;
constexpr std::int64_t kFewestSamplingSteps = 4;
constexpr std::int64_t kMostSamplingSteps = 8;

constexpr std::string_view kDefaultMediaType = "image/png";
constexpr std::string_view kDefaultImageModel = "SD 1.5 + LCM";

constexpr std::string_view kNoteValue = "🎨 使用本地 SD 1.5 + LCM 生成原型主图";
constexpr std::string_view kNoteReply =
    "已由本机 SD 1.5 + LCM 极速生成原型主图（耗时 {} 秒），右侧原型展示板已自动更新。";

struct ImageRequest {
  std::uint16_t image_port = kDefaultImageEnginePort;
  std::int64_t prototype_type = 0;
  std::int64_t sampling_steps = kDefaultSamplingSteps;
  EngineSettings engine;
};

ImageRequest read_image_request(const Json& body, const Json& document) {
  ImageRequest request;
  request.image_port = engine_port(find_key(body, "imagePort")).value_or(kDefaultImageEnginePort);
  request.prototype_type =
      as_signed_integer(find_key(body, "prototypeType"))
          .value_or(as_signed_integer(
                        find_path(document, {"steps", step_index::kPrototype, "prototypeImage"}))
                        .value_or(0));
  request.sampling_steps =
      std::clamp(as_signed_integer(find_key(body, "steps")).value_or(kDefaultSamplingSteps),
                 kFewestSamplingSteps, kMostSamplingSteps);
  request.engine = engine_settings(body, document);
  return request;
}

// The model's answer, whole; the fixed prompt without a model or without a
// usable answer (the failure itself is not reported).
std::string english_prompt(const EngineSettings& engine, const Json& document,
                           const PrototypeStyle& style) {
  std::string fallback = fill_template(kFallbackPrompt, {style.text});
  if (is_blank(engine.model)) return fallback;
  const std::string idea = workshop_field_text(document, step_index::kIdeas, field::kIdeaLine);
  const std::string purpose =
      workshop_field_text(document, step_index::kPrototype, field::kPrototypePurpose);
  const std::string visual =
      workshop_field_text(document, step_index::kPrototype, field::kImageCaption);
  ChatRequest chat;
  chat.model = engine.model;
  chat.system = std::string(kPromptSystemMessage);
  chat.user = fill_template(kPromptUserMessage, {idea, purpose, visual, style.text});
  chat.port = engine.port;
  chat.options = prompt_options();
  auto answer = ollama_chat(chat);
  if (!answer || answer->empty()) return fallback;
  return std::move(answer.value());
}

std::string generate_request_body(std::string_view prompt, const PrototypeStyle& style,
                                  std::int64_t sampling_steps) {
  Json request = Json::object();
  request["guidance_scale"] = kGuidanceScale;
  request["height"] = style.height;
  request["negative_prompt"] = std::string(kNegativePrompt);
  request["prompt"] = std::string(prompt);
  request["steps"] = sampling_steps;
  request["width"] = kImageWidth;
  return to_compact_json(request);
}

// Only a plain image type may stand in the data URL; anything else the
// engine names (parameters, another type, markup) is replaced by PNG.
bool is_image_media_type(std::string_view type) {
  constexpr std::string_view kPrefix = "image/";
  if (type.size() <= kPrefix.size() || type.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(type.begin() + kPrefix.size(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
  });
}

struct GeneratedImage {
  std::string data_url;
  std::string english_prompt;
  std::uint64_t elapsed_ms = 0;
  std::string model;
};

GeneratedImage read_generated_image(const Json& reply, std::string_view image_base64,
                                    std::string prompt) {
  GeneratedImage image;
  std::string media_type = text_or(find_key(reply, "mime_type"), kDefaultMediaType);
  if (!is_image_media_type(media_type)) media_type = kDefaultMediaType;
  image.data_url.reserve(media_type.size() + image_base64.size() + 13);
  image.data_url.append("data:").append(media_type).append(";base64,").append(image_base64);
  image.english_prompt = std::move(prompt);
  image.elapsed_ms = as_non_negative_integer(find_key(reply, "elapsed_ms")).value_or(0);
  image.model = text_or(find_key(reply, "model"), kDefaultImageModel);
  return image;
}

// Seconds with one digit after the point: 3456 ms reads 3.5.
std::string elapsed_seconds_text(std::uint64_t elapsed_ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(elapsed_ms) / 1000.0);
  return text;
}

// Step 4 as the route may write it: an object, or null (made an object).
bool has_prototype_step(const Json& document) {
  const Json* step = find_path(document, {"steps", step_index::kPrototype});
  return step != nullptr && (step->is_object() || step->is_null());
}

}  // namespace

Reply generate_prototype_image(const AppState& state, const std::string& id, const Json& body) {
  WorkshopRoute route{.not_found = kStageRoutesWorkshopNotFound};
  route.check = [](const Json& document) -> Refusal {
    if (!step_gate_open(document, step_index::kPrototype)) return api_error(403, kGateClosed);
    if (!has_prototype_step(document)) return api_error(500, kPrototypeStepMissing);
    return std::nullopt;
  };
  route.change = [&body](Json& document, Json& members) -> Refusal {
    const ImageRequest request = read_image_request(body, document);
    const PrototypeStyle& style = prototype_style(request.prototype_type);
    std::string prompt = english_prompt(request.engine, document, style);

    const EngineCall call =
        post_engine_json(request.image_port, kGeneratePath,
                         generate_request_body(prompt, style, request.sampling_steps));
    if (!call.reply) {
      return engine_failure_error(kEngineFailures, call, request.image_port);
    }
    const std::string* image_base64 = as_text(find_key(*call.reply, "image_base64"));
    if (image_base64 == nullptr) return api_error(502, kNoImageData);
    GeneratedImage image = read_generated_image(*call.reply, *image_base64, std::move(prompt));

    Json& step = document["steps"][step_index::kPrototype];
    if (step.is_null()) step = Json::object();
    step["prototypeImage"] = request.prototype_type;
    step["generatedPrompt"] = image.english_prompt;
    append_step_note(step, kNoteValue,
                     fill_template(kNoteReply, {elapsed_seconds_text(image.elapsed_ms)}), true);

    members["dataUrl"] = image.data_url;
    step["customPrototypeImage"] = std::move(image.data_url);
    members["elapsedMs"] = image.elapsed_ms;
    members["englishPrompt"] = std::move(image.english_prompt);
    members["model"] = std::move(image.model);
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

}  // namespace ondrel
