#pragma once

// The drafts that a step's record gets from its own fields: the candidate
// problem statements of step 0, and the first interview guide of step 1. A
// message that completes the step, a group activity that fills it and the
// regeneration of the candidates all draft through here.

#include <cstdint>

#include "base/json.hpp"
#include "ollama/chat.hpp"

namespace ondrel {

// The version a guide's first draft has.
inline constexpr std::int64_t kFirstGuideVersion = 1;

// Writes three candidates from the fields of `record` (step 0's record) into
// its `candidates`. Whether the model wrote them. Blocks while it answers.
bool write_candidates(Json& record, const EngineSettings& engine);

// Writes version 1 of the guide into `record` (step 1's record in
// `document`) for step 0's chosen topic. Whether the model wrote it. Blocks
// while it answers.
bool write_first_guide(const Json& document, Json& record, const EngineSettings& engine);

}  // namespace ondrel
