#pragma once

// Step 0's candidate problem statements and step 3's SCAMPER follow-up
// question.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "workflow/generated_content.hpp"

namespace ondrel {

// Exactly three candidate problem statements from step 0's `fields` ("目标用户",
// "具体场景", "遇到的问题", untrimmed): the model's first three usable
// statements, or three fixed templates filled with those fields. Blocks while
// the model answers; never fails.
GeneratedContent<std::vector<std::string>> generate_problem_candidates(
    const Json& fields, const EngineSettings& engine);

// One follow-up question on `idea` for the SCAMPER dimension `label`: the
// model's non-empty answer, or the label with its fixed hint. No call is made
// for an empty idea. Blocks while the model answers; never fails.
GeneratedContent<std::string> scamper_follow_up_question(std::string_view idea,
                                                         std::string_view label,
                                                         std::string_view hmw,
                                                         const EngineSettings& engine);

}  // namespace ondrel
