#pragma once

// The first draft a step gets once its required fields are complete: the
// candidate problem statements of step 0 and the interview guide of step 1.
// A message that completes the step and a group activity that fills it both
// draft through here.

#include <cstdint>

#include "base/json.hpp"
#include "ollama/chat.hpp"

namespace ondrel {

// Writes the first draft of step 0 or 1 into `record`, that step's record in
// `document`: step 0's three candidates from its fields, or version 1 of step
// 1's guide for step 0's chosen topic. Any other step gets nothing. Whether
// the model wrote the draft. Blocks while the model answers.
bool write_first_draft(const Json& document, Json& record, std::uint64_t step,
                       const EngineSettings& engine);

}  // namespace ondrel
