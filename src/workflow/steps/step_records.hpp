#pragma once

// The records the step routes append to a step: notes, whiteboard photos and
// group activities, each stamped with the time it was made (RFC 3339, UTC).

#include <cstdint>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// {"aiPowered", "reply", "timestamp", "value"}.
Json new_note_entry(std::string_view value, std::string_view reply, bool ai_powered);

// Appends a new note when the record is an object whose `notes` is an array;
// otherwise nothing happens and no `notes` is created. True when appended.
bool append_step_note(Json& step_record, std::string_view value, std::string_view reply,
                      bool ai_powered);

// {"caption", "dataUrl", "id", "name", "uploadedAt"} with a fresh UUID.
Json new_photo_record(std::string_view name, std::string_view caption, std::string_view data_url);

// {"aiPowered", "durationSeconds", "id", "summary", "timestamp", "title",
// "transcript"} with a fresh UUID.
Json new_activity_log(std::string_view title, std::uint64_t duration_seconds,
                      std::string_view transcript, std::string_view summary, bool ai_powered);

}  // namespace ondrel
