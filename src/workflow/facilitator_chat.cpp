#include "workflow/facilitator_chat.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "workflow/generator_support.hpp"

namespace ondrel {
namespace {

// Values that only say "nothing given"; compared with the whole trimmed value.
constexpr std::string_view kPlaceholderAnswers[] = {
    "", "无", "空", "未知", "待补", "暂无", "未提及", "待补充",
};

// The first four lines take one value each, matched by position with the lists in turn_prompt, so
// both must be reordered together. The remaining lines have no list and go out as they stand.
constexpr std::string_view kPrompt[] = {
    "当前环节：{}。",
    "已有收集字段：{}",
    "本步所有目标字段：{}",
    "学生刚刚说：「{}」",
    "",
    "请一次性完成两件事并以严格 JSON 返回：",
    "1. `fields`：智能理解学生发言（支持口语化、多字段合并在一句话、同义表述如“具体的场景”“遇到的困难”等），把学生本轮明确给出的字段值精炼提取出来；未提及或只是提问的字段填 \"\"；不要把整句话原封不动塞进单个字段。",
    "2. `reply`：以亲切专业的「现场引导师」口吻用 2–3 句自然中文回应学生——先简短肯定并复述你理解到的核心内容（若学生有提问则直接解答），再自然引导下一步缺失的字段或下一步动作。",
};
constexpr std::string_view kFieldNameSeparator = "、";

constexpr float kTemperature = 0.2f;
constexpr int kTokenLimit = 480;

// Matches whole values: "无" counts as a placeholder, "无线网络" does not. The empty entry catches
// values that held nothing but blanks before trimming.
bool is_placeholder(std::string_view value) {
  return std::find(std::begin(kPlaceholderAnswers), std::end(kPlaceholderAnswers), value) !=
         std::end(kPlaceholderAnswers);
}

// Every target name becomes a required text. A field the student did not mention therefore comes
// back as "", as the prompt asks, and read_turn drops it.
Json turn_schema(const std::vector<std::string>& target_fields) {
  std::vector<std::pair<std::string, Json>> fields;
  for (const std::string& name : target_fields) fields.emplace_back(name, generator::text_schema());
  return generator::object_schema({
      {"fields", generator::object_schema(fields)},
      {"reply", generator::text_schema()},
  });
}

std::string turn_prompt(std::string_view message, std::string_view stage_label,
                        const std::vector<std::string>& target_fields,
                        const Json& collected_fields) {
  return generator::fill_prompt(kPrompt, {{stage_label},
                                          {to_compact_json(collected_fields)},
                                          {join(target_fields, kFieldNameSeparator)},
                                          {message}});
}

FieldExtraction read_turn(const Json& answer, const std::vector<std::string>& target_fields) {
  FieldExtraction turn;
  const Json* fields = find_key(answer, "fields");
  if (fields != nullptr && fields->is_object()) {
    // Walking the target names instead of the answer's keys fixes the order of the result and
    // leaves out names the step did not ask for.
    for (const std::string& name : target_fields) {
      const std::string* value = as_text(find_key(*fields, name));
      if (value == nullptr) continue;
      // A view into the answer, so the value is copied into its own string before it is stored.
      const std::string_view trimmed = trim_view(*value);
      if (!is_placeholder(trimmed)) turn.extracted.emplace_back(name, std::string(trimmed));
    }
  }
  turn.reply = trim(text_or(find_key(answer, "reply")));
  return turn;
}

}  // namespace

std::vector<LabeledValue> FieldExtraction::labeled_values() const {
  std::vector<LabeledValue> values;
  for (const auto& [label, value] : extracted) values.push_back({label, value});
  return values;
}

std::optional<FieldExtraction> facilitator_chat_turn(std::string_view message,
                                                     std::string_view stage_label,
                                                     const std::vector<std::string>& target_fields,
                                                     const Json& collected_fields,
                                                     const EngineSettings& engine) {
  if (is_blank(engine.model)) return std::nullopt;
  const auto answer = ollama_chat_json(generator::chat_request(
      engine, turn_prompt(message, stage_label, target_fields, collected_fields), kTemperature,
      kTokenLimit, turn_schema(target_fields)));
  if (!answer.ok()) return std::nullopt;
  // A parsed answer of the wrong shape is still an answer: it extracts nothing.
  return read_turn(*answer, target_fields);
}

}  // namespace ondrel
