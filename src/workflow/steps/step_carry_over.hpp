#pragma once

// The two rules that tie the steps together: values of a confirmed earlier
// step carried into a later one, and the withdrawal of later confirmations
// after an earlier step changed. Both change the document in place, never
// fail and leave every step's notes alone.

#include <cstdint>

#include "base/json.hpp"

namespace ondrel {

// For step 2, copies "目标用户" and "具体场景" of a confirmed step 0 exactly as
// stored (an empty text too); for step 5, the trimmed "最想验证什么" of a
// confirmed step 3 when it is not blank, as "测试目标". Only keys the target's
// `fields` object lacks are written. Any other step: nothing.
void prefill_step_fields(Json& document, std::uint64_t step);

// After a change to step `step`: every later working step that is an object
// loses its confirmation and, when it holds work (a field, a note or a saved
// card slot), is marked `needsReview`; the report's confirmation goes too,
// also when no later step exists.
void invalidate_later_steps(Json& document, std::uint64_t step);

}  // namespace ondrel
