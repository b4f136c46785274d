#pragma once

// Step 5's four-box feedback grid: what worked, what still confused the
// testers, a question to follow up and a new idea.

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "workflow/generated_content.hpp"

namespace ondrel {

// A `FeedbackGrid` object {`positive`, `negative`, `question`, `newIdea`}: the
// model's object exactly as parsed when its `positive` is text; otherwise a
// fixed grid built from step 5's "现场反馈" and "本轮改进". The model is asked
// only when the on-site feedback is not empty. Blocks while the model
// answers; never fails.
GeneratedContent<Json> generate_feedback_grid(const Json& document, const EngineSettings& engine);

}  // namespace ondrel
