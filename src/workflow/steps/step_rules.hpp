#pragma once

// The rules every step route shares: finding a step record, reading and
// writing its fields, the notions of a filled value, the confirmability rule
// behind `canConfirm`, saved card slots and the step gate with the texts its
// callers answer. None of them fails: a missing key or a value of another
// type reads as empty, and a write into a container of the wrong type is
// skipped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// ---- The step gate.

// Steps 0 and 6 are always open. Any other index needs `confirmed` to be the
// JSON value true on every step before it, up to step 5 (so 7 and above need
// all six); a missing step or one that is not an object keeps it closed.
bool step_gate_open(const Json& document, std::uint64_t step);

// How the routes word a closed gate.
// The action and voice-duplex routes (403).
inline constexpr std::string_view kStepGateClosed = "前序步骤尚未确认，无法操作当前步骤。";
// The enter route (403, beside "unlocked": false).
inline constexpr std::string_view kStepGateLocked = "前序步骤尚未确认，当前步骤已锁定。";
// The message route (400), with the asked index in decimal digits.
inline constexpr std::string_view kStepGateConfirmFirst =
    "请先完成并确认第 0{} 步，再进入当前步骤。";
std::string step_gate_confirm_first_text(std::uint64_t step);

// ---- Step records.

// Element `step` of `steps` when it is an object; nullptr otherwise.
const Json* find_step(const Json& document, std::uint64_t step);
Json* find_step(Json& document, std::uint64_t step);

// The same for a working step (0 to 5) only: nullptr for the report stage
// and beyond, even where a hand-edited file holds a record there.
const Json* find_working_step(const Json& document, std::uint64_t step);
Json* find_working_step(Json& document, std::uint64_t step);

// The value stored under `label` in the record's `fields`; nullptr when the
// record is not an object, `fields` is missing or not an object, or the label
// is missing.
const Json* step_field(const Json& step_record, std::string_view label);

// The field's text exactly as stored; "" when it is missing or not a text.
std::string step_field_text(const Json& step_record, std::string_view label);

// Stores `text` unchanged under `label` when the record is an object whose
// `fields` is an object; otherwise nothing happens. Callers trim first.
void set_step_field_if_fields_exist(Json& step_record, std::string_view label,
                                    std::string_view text);

// Step 3's `ideas` in its record: made as a new workshop has it when missing
// or null; nullptr when a hand-edited file holds another kind there, so that
// nothing is written into it.
Json* ideas_state(Json& step_record);

// The text under `label` in the fields of step `step` of the document,
// untrimmed; `fallback` when the step, its fields or the label are missing or
// the value is not a text.
std::string workshop_field_text(const Json& document, std::uint64_t step, std::string_view label,
                                std::string_view fallback = "");

// ---- What counts as filled. The rules differ on purpose; each caller uses
// the one its behaviour names (any text: `as_text`; only true: `is_true`).

// A text with something left after trimming: required fields, the
// confirmability rule, the carry-over into step 5.
bool is_nonblank_text(const Json* value);
// A text of at least one character, blanks included: the targets of guided
// field collection.
bool is_nonempty_text(const Json* value);

// True when each label, in order, holds a non-blank text in the fields of
// step `step`; an empty list gives true.
bool step_fields_all_filled(std::span<const std::string_view> labels, const Json& document,
                            std::uint64_t step);

// The value `canConfirm` of step `step` (0 to 5) should take: for step 1,
// `ready` true and both "一句原话" and "当时情境" filled; for the other steps,
// their required fields filled. False for an index past the working steps.
bool recompute_can_confirm(const Json& document, std::uint64_t step);

// ---- Card slots.

// A slot is saved when `artifacts.saved` is an array holding a non-null
// element at `slot` (the empty text counts).
bool card_slot_saved(const Json& document, std::size_t slot);

}  // namespace ondrel
