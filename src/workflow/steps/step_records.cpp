#include "workflow/steps/step_records.hpp"

#include <string>

#include "base/clock.hpp"
#include "base/ids.hpp"

namespace ondrel {

Json new_note_entry(std::string_view value, std::string_view reply, bool ai_powered) {
  Json note = Json::object();
  note["aiPowered"] = ai_powered;
  note["reply"] = std::string(reply);
  note["timestamp"] = rfc3339_now();
  note["value"] = std::string(value);
  return note;
}

bool append_step_note(Json& step_record, std::string_view value, std::string_view reply,
                      bool ai_powered) {
  if (!step_record.is_object()) return false;
  const auto notes = step_record.find("notes");
  if (notes == step_record.end() || !notes->is_array()) return false;
  notes->push_back(new_note_entry(value, reply, ai_powered));
  return true;
}

Json new_photo_record(std::string_view name, std::string_view caption, std::string_view data_url) {
  Json photo = Json::object();
  photo["caption"] = std::string(caption);
  photo["dataUrl"] = std::string(data_url);
  photo["id"] = Uuid::random_v4().hyphenated();
  photo["name"] = std::string(name);
  photo["uploadedAt"] = rfc3339_now();
  return photo;
}

Json new_activity_log(std::string_view title, std::uint64_t duration_seconds,
                      std::string_view transcript, std::string_view summary, bool ai_powered) {
  Json log = Json::object();
  log["aiPowered"] = ai_powered;
  log["durationSeconds"] = duration_seconds;
  log["id"] = Uuid::random_v4().hyphenated();
  log["summary"] = std::string(summary);
  log["timestamp"] = rfc3339_now();
  log["title"] = std::string(title);
  log["transcript"] = std::string(transcript);
  return log;
}

}  // namespace ondrel
