// The actions that keep what the group made away from the screen, on any
// working step: whiteboard photos, the running transcript of a timed
// activity, and the summary that closes such an activity (with the model, or
// from fixed templates), filling the step's empty fields from what was said.

#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "step_engine/first_draft.hpp"
#include "step_engine/step_actions.hpp"
#include "step_engine/step_actions_support.hpp"
#include "workflow/facilitator_chat.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/labeled_values.hpp"
#include "workflow/steps/step_records.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

using step_action::body_text;
using step_action::trimmed_body_text;

// ---- Whiteboard photos.

// Counted in bytes of the data URL as sent; a base64 image is about a third
// larger than the file.
constexpr std::size_t kMaxPhotoBytes = 8 * 1024 * 1024;
constexpr std::string_view kPhotoMissing = "缺少照片数据";
constexpr std::string_view kPhotoTooLarge = "照片体积超过 8 MB，请压缩后重试";
constexpr std::string_view kDefaultPhotoName = "线下白板与便利贴照片.jpg";
constexpr std::string_view kPhotoNote = "📷 已上传线下白板/便利贴照片：{}";
constexpr std::string_view kPhotoReply =
    "已归档小组线下白板与便利贴照片！你可以继续补充语音讨论要点，或核对后确认本步产物。";

// The steps whose card shows the first photo until the group picks another.
struct CardPhoto {
  std::uint64_t step;
  std::string_view key;
};
constexpr CardPhoto kCardPhotos[] = {{step_index::kInterview, "discoveryPhoto"},
                                     {step_index::kPrototype, "customPrototypeImage"}};

// ---- Group activities.

constexpr std::uint64_t kDefaultDurationSeconds = 300;
constexpr std::string_view kDefaultActivityTitle = "小组限时讨论";

constexpr std::string_view kSummaryPrompt[] = {
    "当前环节：{}（{}，限时约 {} 分钟）。",
    "本步核心产物关注点：{}。",
    "以下是小组讨论的语音转录原文：",
    "「{}」",
    "",
    "请作为现场引导师输出一段简洁清晰的结构化总结（150-260 字，使用中文要点列表）：",
    "1. 提炼出 3-4 条小组讨论核心共识或关键发现（贴合本步关注点：{}）；",
    "2. 指出 1 条下一步可以直接填入本步卡片的建议内容；",
    "3. 最后用一句话提醒小组成员把线下白板/便利贴拍照上传（当前已上传 {} 张）。",
    "严格基于转录原文，不要编造原文中未提及的事实。",
};
constexpr float kSummaryTemperature = 0.35f;
constexpr std::int32_t kSummaryTokenLimit = 512;

constexpr std::string_view kPhotosReceived =
    "已收到 {} 张线下白板/便利贴照片，欢迎继续补充或直接确认本步产物。";
constexpr std::string_view kPhotoReminder =
    "📸 "
    "提醒：别忘了拍下小组白板和便利贴上的讨论成果并点击上传，方便后续沉淀到项目报告中。";
// The fallback summary quotes this many characters of the transcript.
constexpr std::size_t kExcerptLength = 180;
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kFallbackSummary[] = {
    "【{} 讨论自动总结】",
    "• 讨论记录要点：{}{}",
    "• 本步聚焦建议：请对照「{}」核对以上要点，确认无误后即可生成并确认本步卡片。",
    "• {}",
};
constexpr std::string_view kNothingRecorded =
    "【{} "
    "计时结束】本次计时未捕获到语音转录内容。你可以直接在下方输入框补充小组讨论要点，或重新开启录音"
    "。";
constexpr std::string_view kExtractionLabel = "第 0{} 步小组讨论转录抽取";
constexpr std::string_view kFilledLine = "✓ 已自动从讨论中提取并回填字段：";
constexpr std::string_view kTranscriptNote = "🎙 「{}」小组讨论录音转录：";
constexpr std::string_view kTimerNote = "⏱ 完成「{}」（计时结束）";

std::size_t photo_count(const Json& record) {
  const Json* photos = find_key(record, "boardPhotos");
  return photos != nullptr && photos->is_array() ? photos->size() : 0;
}

struct Activity {
  std::string transcript;
  std::uint64_t duration_seconds;
  std::string title;
  std::uint64_t step;
};

std::optional<std::string> model_summary(const Activity& activity, const Json& record,
                                         const EngineSettings& engine) {
  if (activity.transcript.empty()) return std::nullopt;
  const std::string minutes =
      std::to_string(std::max<std::uint64_t>(activity.duration_seconds / 60, 1));
  const std::string focus = join_labels(required_step_fields(activity.step));
  const std::string photos = std::to_string(photo_count(record));
  std::string prompt =
      generator::fill_prompt(kSummaryPrompt, {{stage_title(activity.step), activity.title, minutes},
                                              {focus},
                                              {},
                                              {activity.transcript},
                                              {},
                                              {},
                                              {focus},
                                              {},
                                              {photos}});
  // Without a model the call answers with an error and sends nothing.
  Result<std::string> answer = ollama_chat(generator::chat_request(
      engine, std::move(prompt), kSummaryTemperature, kSummaryTokenLimit, std::nullopt));
  if (!answer || is_blank(*answer)) return std::nullopt;
  return trim(*answer);
}

std::string fallback_summary(const Activity& activity, const Json& record) {
  const std::size_t photos = photo_count(record);
  const std::string reminder = photos >= 1
                                   ? fill_template(kPhotosReceived, {std::to_string(photos)})
                                   : std::string(kPhotoReminder);
  if (activity.transcript.empty()) {
    return fill_template(kNothingRecorded, {activity.title}) + "\n\n" + reminder;
  }
  const std::string_view excerpt = take_code_points(activity.transcript, kExcerptLength);
  const std::string_view ellipsis =
      count_code_points(activity.transcript) > kExcerptLength ? kEllipsis : std::string_view{};
  const std::string focus = join_labels(required_step_fields(activity.step));
  return generator::fill_prompt(kFallbackSummary,
                                {{activity.title}, {excerpt, ellipsis}, {focus}, {reminder}});
}

// The (label, value) pairs that the transcript gives for the step's fields.
std::vector<LabeledValue> transcript_values(const Activity& activity, const Json& record,
                                            const EngineSettings& engine) {
  const std::span<const std::string_view> targets = required_step_fields(activity.step);
  if (!is_blank(engine.model)) {
    const Json* fields = find_key(record, "fields");
    const std::optional<FieldExtraction> turn = facilitator_chat_turn(
        activity.transcript, fill_template(kExtractionLabel, {std::to_string(activity.step + 1)}),
        std::vector<std::string>(targets.begin(), targets.end()),
        fields != nullptr ? *fields : Json::object(), engine);
    if (turn && !turn->extracted.empty()) return turn->labeled_values();
  }
  return parse_labeled_values(activity.transcript, targets);
}

// Fills only the empty fields; the labels filled, in order.
std::vector<std::string_view> fill_empty_fields(Json& record,
                                                const std::vector<LabeledValue>& values) {
  std::vector<std::string_view> filled;
  for (const LabeledValue& value : values) {
    if (!step_field_text(record, value.label).empty() || is_blank(value.value)) continue;
    set_step_field_if_fields_exist(record, value.label, trim_view(value.value));
    // A `fields` of another kind takes no value and fills nothing.
    if (!step_field_text(record, value.label).empty()) filled.push_back(value.label);
  }
  return filled;
}

bool step_complete(const Json& record, std::uint64_t step) {
  const std::span<const std::string_view> labels = required_step_fields(step);
  return std::all_of(labels.begin(), labels.end(), [&](std::string_view label) {
    return !step_field_text(record, label).empty();
  });
}

// A complete step 0 or 1 gets its first draft, unless it already has one.
void draft_first_content(const Json& document, Json& record, std::uint64_t step,
                         const EngineSettings& engine) {
  if (step == step_index::kProblem) {
    const Json* candidates = find_key(record, "candidates");
    if (candidates == nullptr || !candidates->is_array() || candidates->empty()) {
      write_candidates(record, engine);
    }
  } else if (step == step_index::kInterview) {
    const Json* chosen = find_path(document, {"steps", step_index::kProblem, "chosen"});
    const Json* guide = find_key(record, "guideDraft");
    if (is_nonempty_text(chosen) && !is_true(find_key(record, "ready")) &&
        (guide == nullptr || guide->is_null())) {
      write_first_guide(document, record, engine);
    }
  }
}

}  // namespace

Refusal upload_board_photo(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  // A view into the body: the photo is copied once, into its record.
  const std::string* sent_data_url = as_text(find_key(input.body, "dataUrl"));
  const std::string_view data_url =
      sent_data_url != nullptr ? trim_view(*sent_data_url) : std::string_view{};
  if (data_url.empty()) return api_error(400, kPhotoMissing);
  if (data_url.size() > kMaxPhotoBytes) return api_error(413, kPhotoTooLarge);
  const Json* sent_name = find_key(input.body, "name");
  const std::string name =
      as_text(sent_name) != nullptr ? trim(*as_text(sent_name)) : std::string(kDefaultPhotoName);

  for (const CardPhoto& card : kCardPhotos) {
    if (card.step != input.step) continue;
    // A photo already on the card stays.
    if (!is_nonempty_text(find_key(record, card.key))) {
      record[std::string(card.key)] = std::string(data_url);
    }
  }
  ensure_array_member(record, "boardPhotos")
      .push_back(new_photo_record(name, trimmed_body_text(input, "caption"), data_url));
  append_step_note(record, fill_template(kPhotoNote, {name}), kPhotoReply, false);
  return std::nullopt;
}

Refusal delete_board_photo(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  // Compared exactly: the empty id removes photos whose id is empty.
  const std::string photo_id = body_text(input, "photoId");
  const auto photos = record.find("boardPhotos");
  if (photos == record.end() || !photos->is_array()) return std::nullopt;
  Json kept = Json::array();
  for (Json& photo : *photos) {
    const std::string* id = as_text(find_key(photo, "id"));
    if (photo.is_object() && id != nullptr && *id == photo_id) continue;
    kept.push_back(std::move(photo));
  }
  *photos = std::move(kept);
  return std::nullopt;
}

Refusal save_activity_transcript(Json&, const StepActionInput& input) {
  Json& record = *input.record;
  record["liveTranscript"] = trimmed_body_text(input, "transcript");
  record["liveTranscriptUpdatedAt"] = rfc3339_now();
  return std::nullopt;
}

Refusal summarize_activity(Json& document, const StepActionInput& input) {
  Json& record = *input.record;
  const Json* sent_title = find_key(input.body, "activityTitle");
  const Activity activity{
      .transcript = trimmed_body_text(input, "transcript"),
      .duration_seconds = as_non_negative_integer(find_key(input.body, "durationSeconds"))
                              .value_or(kDefaultDurationSeconds),
      .title = as_text(sent_title) != nullptr ? trim(*as_text(sent_title))
                                              : std::string(kDefaultActivityTitle),
      .step = input.step,
  };

  bool ai_powered = false;
  std::string summary;
  if (std::optional<std::string> from_model = model_summary(activity, record, input.engine)) {
    summary = std::move(*from_model);
    ai_powered = true;
  } else {
    summary = fallback_summary(activity, record);
  }

  if (!activity.transcript.empty()) {
    // The labels filled are views into the values: they must outlive them.
    const std::vector<LabeledValue> values = transcript_values(activity, record, input.engine);
    const std::vector<std::string_view> filled = fill_empty_fields(record, values);
    if (step_complete(record, input.step)) {
      draft_first_content(document, record, input.step, input.engine);
    }
    if (!filled.empty()) {
      summary += "\n\n";
      summary += kFilledLine;
      summary += join_labels(filled);
    }
  }

  record["liveTranscript"] = activity.transcript;
  ensure_array_member(record, "activityLogs")
      .push_back(new_activity_log(activity.title, activity.duration_seconds, activity.transcript,
                                  summary, ai_powered));
  const std::string note =
      activity.transcript.empty()
          ? fill_template(kTimerNote, {activity.title})
          : fill_template(kTranscriptNote, {activity.title}) + "\n" + activity.transcript;
  append_step_note(record, note, summary, ai_powered);
  return std::nullopt;
}

}  // namespace ondrel
