#pragma once

// The two-column interview guide of step 1: main questions and follow-up
// questions for the group's user interviews.

#include <string_view>

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "workflow/generated_content.hpp"

namespace ondrel {

// An `InterviewGuideDraft`: {"主要问题": lines, "扩展问题": lines}, one question
// per line, joined by line feeds. From the model when one is set and its
// answer holds at least two usable questions in each list; otherwise a fixed
// guide built from the topic, the interest and the student question. The
// student question, when not empty, always comes first, exactly as given.
// Blocks while the model answers; never fails.
GeneratedContent<Json> draft_interview_guide(std::string_view topic, std::string_view interviewee,
                                             std::string_view interest,
                                             std::string_view student_question,
                                             const EngineSettings& engine);

}  // namespace ondrel
