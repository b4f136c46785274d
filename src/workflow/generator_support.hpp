#pragma once

// What the step content generators share: the shape of their one chat
// request, their answer schemas and the way they read lists of texts out of
// an answer.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "ollama/chat.hpp"

namespace ondrel::generator {

// A request with the facilitator system prompt and the generator's own user
// prompt and options; the model name is passed on as received.
ChatRequest chat_request(const EngineSettings& engine, std::string user, float temperature,
                         std::int32_t token_limit, std::optional<Json> format);

// The prompt's lines joined by line breaks, line i filled in one pass with
// values[i]; lines past the values are taken as they stand.
std::string fill_prompt(std::span<const std::string_view> lines,
                        std::initializer_list<std::initializer_list<std::string_view>> values);

// {"type": "string"}
Json text_schema();
// {"type": "array", "items": {"type": "string"}}
Json text_list_schema();
// An object schema that requires every property, in the order given, and
// allows no others.
Json object_schema(const std::vector<std::pair<std::string, Json>>& properties);

// The texts of a list in an answer, in order: items that are not text are
// skipped, each text is trimmed and skipped when nothing is left; at most
// `limit` texts. Empty when `list` is missing or not an array.
std::vector<std::string> usable_texts(const Json* list,
                                      std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace ondrel::generator
