/*
 * Holds the steps the content generators have in common on both sides of a model call. Before it,
 * they fill the prompt lines, describe the expected answer as a JSON schema and pack both into a
 * request; after it, they pull trimmed texts out of the answer's lists. The functions keep no
 * state.
 */
#include "workflow/generator_support.hpp"

#include "base/text.hpp"

namespace ondrel::generator {

ChatRequest chat_request(const EngineSettings& engine, std::string user, float temperature,
                         std::int32_t token_limit, std::optional<Json> format) {
  ChatRequest request;
  request.model = engine.model;
  request.system = std::string(kFacilitatorSystemPrompt);
  request.user = std::move(user);
  request.port = engine.port;
  request.options.temperature = temperature;
  request.options.token_limit = token_limit;
  request.options.format = std::move(format);
  return request;
}

std::string fill_prompt(std::span<const std::string_view> lines,
                        std::initializer_list<std::initializer_list<std::string_view>> values) {
  std::string prompt;
  // Moves in step with the lines until the values run out. With eight lines and four value lists,
  // lines five to eight are copied unchanged.
  auto line_values = values.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) prompt += '\n';
    if (line_values == values.end()) {
      prompt += lines[i];
    } else {
      prompt += fill_template(lines[i], *line_values++);
    }
  }
  return prompt;
}

Json text_schema() { return Json{{"type", "string"}}; }

Json text_list_schema() { return Json{{"type", "array"}, {"items", text_schema()}}; }

Json object_schema(const std::vector<std::pair<std::string, Json>>& properties) {
  Json schema_properties = Json::object();
  // Filled in the same loop as the properties, so both name the same keys; being an array, it
  // keeps the order given.
  Json required = Json::array();
  for (const auto& [name, schema] : properties) {
    schema_properties[name] = schema;
    required.push_back(name);
  }
  return Json{{"type", "object"},
              {"properties", std::move(schema_properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

std::vector<std::string> usable_texts(const Json* list, std::size_t limit) {
  std::vector<std::string> texts;
  if (list == nullptr || !list->is_array()) return texts;
  for (const Json& item : *list) {
    // Tested before an item is read, so a limit of 0 gives no texts. Skipped items do not count:
    // [" a ", 3, "", "b"] with limit 2 gives "a" and "b".
    if (texts.size() >= limit) break;
    const std::string* text = as_text(&item);
    if (text == nullptr) continue;
    const std::string_view trimmed = trim_view(*text);
    if (!trimmed.empty()) texts.emplace_back(trimmed);
  }
  return texts;
}

}  // namespace ondrel::generator
