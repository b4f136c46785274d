// Which action name runs on which step.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "step_engine/step_actions.hpp"
#include "support/http_test_client.hpp"

namespace ondrel {
namespace {

// This is the top value of an unsigned 64-bit integer, so narrowing the step or adding 1 to it
// would turn it into a small number that looks valid.
constexpr std::uint64_t kLargest = 18446744073709551615ull;
// The values 5, 6 and 7 sit on both sides of the k < 6 limit tested below.
constexpr std::uint64_t kIndexes[] = {0, 1, 2, 3, 4, 5, 6, 7, 100, kLargest};

std::string unsupported(std::string_view name) { return "不支持的操作：" + std::string(name); }

void expect_runs(std::string_view name, std::uint64_t step) {
  const StepActionChoice choice = choose_step_action(name, step);
  EXPECT_NE(choice.run, nullptr) << name << " on " << step;
  EXPECT_FALSE(choice.refusal.has_value()) << name << " on " << step;
}
void expect_refused(std::string_view name, std::uint64_t step, std::string_view message) {
  const StepActionChoice choice = choose_step_action(name, step);
  EXPECT_EQ(choice.run, nullptr) << name << " on " << step;
  ASSERT_TRUE(choice.refusal.has_value()) << name << " on " << step;
  EXPECT_EQ(choice.refusal->status, 400u);
  EXPECT_EQ(choice.refusal->body, to_compact_json(test::error_body(message)))
      << name << " on " << step;
}

TEST(StepActionTable, EachStepActionRunsOnItsOwnStepOnly) {
  const std::pair<std::string_view, std::uint64_t> own[] = {
      {"choose_topic", 0},
      {"rechoose_topic", 0},
      {"regenerate_candidates", 0},
      {"confirm_guide", 1},
      {"submit_interview_recording", 1},
      {"select_interview_quote", 1},
      {"submit_discovery_description", 1},
      {"upload_discovery_photo", 1},
      {"choose_persona_focus", 2},
      {"choose_hmw", 2},
      {"ideas_phase", 3},
      {"ideas_seed", 3},
      {"ideas_scamper_method", 3},
      {"ideas_vote", 3},
      {"ideas_select_winner", 3},
      {"select_prototype_type", 4},
      {"update_storyboard_panels", 4},
      {"approve_storyboard", 4},
      {"upload_prototype_image", 4},
      {"confirm_test_materials", 5},
      {"resynthesize_feedback", 5},
  };
  for (const auto& [name, step] : own) {
    for (const std::uint64_t k : kIndexes) {
      if (k == step) {
        expect_runs(name, k);
      } else {
        // A known name on the wrong step gets the same text as an unknown name, even at 100, where
        // no step exists.
        expect_refused(name, k, unsupported(name));
      }
    }
  }
}

TEST(StepActionTable, AllStepActionsAndTheirLimit) {
  for (const std::uint64_t k : kIndexes) {
    expect_runs("sync_artifacts", k);
    for (const std::string_view name :
         {"confirm_step", "update_field", "upload_board_photo", "delete_board_photo",
          "save_activity_transcript", "summarize_activity"}) {
      if (k < 6) {
        expect_runs(name, k);
      } else {
        // Here the name is valid and the number is not, so the message differs from the
        // unsupported one.
        expect_refused(name, k, "无效的步骤编号");
      }
    }
  }
}

TEST(StepActionTable, NamesAreComparedExactlyAndAppearOnce) {
  // confirm_step does run on step 0, so these refusals come from the spelling alone: case, spaces
  // and the wide space U+3000 all count.
  for (const std::string_view name : {"", "Confirm_step", "confirm_step ", " confirm_step",
                                      "confirm step", "confirm_step\u3000", "不存在"}) {
    expect_refused(name, 0, unsupported(name));
  }
  std::set<std::string_view> names;
  for (const StepAction& action : kStepActions) {
    // insert reports false in second when the name is already in the set, which exposes a
    // duplicate row.
    EXPECT_TRUE(names.insert(action.name).second) << action.name;
  }
  // The 21 single-step names plus the 7 that run on several steps give 28, so adding an action
  // means updating this number and one of the lists above.
  EXPECT_EQ(names.size(), 28u);
}

}  // namespace
}  // namespace ondrel
