#pragma once

// Step 2's user persona card: job title, industry, region and six boards of
// sticky notes.

#include <string_view>

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "workflow/generated_content.hpp"

namespace ondrel {

// A `PersonaCard` object for the persona `focus`: the model's object exactly
// as parsed when its "用户描述" is a list of at least three items; otherwise a
// fixed card of nine keys, six texts per board, built from the fields of
// steps 0 to 2 of `document` and fixed phrases. Blocks while the model
// answers; never fails.
GeneratedContent<Json> generate_persona_card(std::string_view focus, const Json& document,
                                             const EngineSettings& engine);

}  // namespace ondrel
