#pragma once

// Runs one step action on an in-memory workshop, with a scripted language
// model beside it.

#include <cstdint>
#include <string>

#include "step_engine/step_actions.hpp"
#include "store/workshop_document.hpp"
#include "support/http_test_client.hpp"
#include "workflow/generator_fixture.hpp"
#include "workflow/steps/step_rules.hpp"

namespace ondrel::test {

class StepActionTest : public GeneratorTest {
 protected:
  StepActionTest() : document(new_workshop_document("动作测试", "蓝队", "")) {
    document["id"] = "ws-actions";
  }

  // Runs `action` on step `step` of `document`; without a model unless one is
  // given.
  Refusal run(StepActionFunction action, std::uint64_t step, const Json& body = {},
              std::optional<EngineSettings> with = std::nullopt) {
    const EngineSettings settings = with.value_or(blank_engine());
    return action(document, StepActionInput{.body = body,
                                            .step = step,
                                            .record = find_working_step(document, step),
                                            .engine = settings});
  }
  // Runs an action that must fail and checks that it left the document alone.
  void expect_refused(StepActionFunction action, std::uint64_t step, const Json& body,
                      std::string_view message) {
    const Json before = document;
    const Refusal outcome = run(action, step, body);
    ASSERT_TRUE(outcome.has_value()) << compact(body);
    EXPECT_EQ(outcome->status, 400u);
    EXPECT_EQ(outcome->body, compact(error_body(message)));
    EXPECT_EQ(document, before);
  }
  void expect_done(StepActionFunction action, std::uint64_t step, const Json& body = {},
                   std::optional<EngineSettings> with = std::nullopt) {
    const Refusal outcome = run(action, step, body, with);
    EXPECT_FALSE(outcome.has_value()) << outcome->body;
  }

  Json& step(std::size_t k) { return document["steps"][k]; }
  Json& fields(std::size_t k) { return step(k)["fields"]; }
  const Json& notes(std::size_t k) { return step(k)["notes"]; }
  // The last note's value, reply and flag; the note must have a timestamp.
  Json last_note(std::size_t k) {
    const Json& list = notes(k);
    if (!list.is_array() || list.empty()) return nullptr;
    Json note = list.back();
    EXPECT_TRUE(note["timestamp"].is_string());
    note.erase("timestamp");
    return note;
  }
  static Json note(std::string_view value, std::string_view reply, bool ai_powered) {
    return {{"value", value}, {"reply", reply}, {"aiPowered", ai_powered}};
  }

  Json document;
};

}  // namespace ondrel::test
