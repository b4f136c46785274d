#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// Every document has six working steps (0 to 5) and ten card slots in each of
// `artifacts.drafts` and `artifacts.saved`; the step schema builds on
// these.
inline constexpr std::size_t kStepCount = 6;
inline constexpr std::size_t kCardSlotCount = 10;

// A new workshop: id "ws-" and 8 random hexadecimal digits, six identical
// steps, ten empty card slots in each of `drafts` and `saved`, an empty
// report and the default engine. Title, team name and members are trimmed.
// Nothing is stored.
Json new_workshop_document(std::string_view title, std::string_view team_name,
                           std::string_view members);

// The idea phase a new workshop starts in, and the SCAMPER dimension that
// stands until the group chooses one (the first).
inline constexpr std::string_view kStartIdeaPhase = "start";
inline constexpr std::string_view kFirstScamperMethod = "S · 替换";

// Step 3's `ideas` as a new workshop has it: phase "start", no sketches,
// variants or votes, and the first SCAMPER dimension.
Json new_ideas_state();

// A fresh workshop id: "ws-" and the first 8 of the 32 hexadecimal digits of a
// random version-4 UUID.
std::string new_workshop_id();

}  // namespace ondrel
