#include "workflow/steps/step_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

TEST(StepNotes, AppendOnlyIntoAnArrayAndNeverCreateOne) {
  Json step = {{"notes", Json::array()}};
  EXPECT_TRUE(append_step_note(step, "我们想访谈护士", "好的", true));
  ASSERT_EQ(step["notes"].size(), 1u);
  const Json& note = step["notes"][0];
  EXPECT_EQ(note["value"], "我们想访谈护士");
  EXPECT_EQ(note["reply"], "好的");
  EXPECT_EQ(note["aiPowered"], true);
  ASSERT_TRUE(note["timestamp"].is_string());
  EXPECT_TRUE(note["timestamp"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(note.size(), 4u);

  Json without_notes = {{"fields", Json::object()}};
  EXPECT_FALSE(append_step_note(without_notes, "a", "b", false));
  EXPECT_EQ(without_notes, Json({{"fields", Json::object()}}));
  Json notes_object = {{"notes", Json::object()}};
  EXPECT_FALSE(append_step_note(notes_object, "a", "b", false));
  EXPECT_EQ(notes_object["notes"], Json::object());
  Json not_a_step = "step";
  EXPECT_FALSE(append_step_note(not_a_step, "a", "b", false));
}

TEST(StepRecords, PhotosAndActivitiesCarryAFreshIdAndTheirTime) {
  const Json first = new_photo_record("白板.jpg", "", "data:image/png;base64,AA==");
  const Json second = new_photo_record("白板.jpg", "", "data:image/png;base64,AA==");
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_TRUE(first["uploadedAt"].get<std::string>().ends_with("+00:00"));

  const Json log = new_activity_log("头脑风暴", 300, "记录", "摘要", false);
  EXPECT_EQ(log["durationSeconds"], 300);
  EXPECT_EQ(log["id"].get<std::string>()[14], '4');  // version 4
  EXPECT_TRUE(log["timestamp"].get<std::string>().ends_with("+00:00"));
}

}  // namespace
}  // namespace ondrel
