#pragma once

// One facilitator turn on what the students said: the values of the step's
// target fields that the model understood, and its short spoken reply.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "workflow/steps/labeled_values.hpp"

namespace ondrel {

struct FieldExtraction {
  // (target field name, trimmed value), in the order of the target names;
  // placeholder answers such as "无" or "待补充" are dropped.
  std::vector<std::pair<std::string, std::string>> extracted;
  // The model's reply, trimmed; empty when it gave none.
  std::string reply;

  // The extracted pairs as labelled values, in their order.
  std::vector<LabeledValue> labeled_values() const;
};

// Asks the model once for `target_fields` out of `message`, given the fields
// the step already holds. Nothing when no model is set or the call fails
// (the caller then parses the message itself); an answer of the wrong shape
// gives an empty extraction. Blocks while the model answers.
std::optional<FieldExtraction> facilitator_chat_turn(std::string_view message,
                                                     std::string_view stage_label,
                                                     const std::vector<std::string>& target_fields,
                                                     const Json& collected_fields,
                                                     const EngineSettings& engine);

}  // namespace ondrel
