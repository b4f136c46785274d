#pragma once

// The nine panels of step 4's 3 x 3 storyboard prototype.

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "workflow/generated_content.hpp"

namespace ondrel {

// A JSON array of exactly nine panels: the first nine items of the model's
// `panels`, exactly as parsed, when it gave at least nine; otherwise the nine
// fixed {`title`, `desc`} panels. Reads the scene, the chosen idea and the
// prototype texts from `document` for the prompt. Blocks while the model
// answers; never fails.
GeneratedContent<Json> generate_storyboard_panels(const Json& document,
                                                  const EngineSettings& engine);

}  // namespace ondrel
