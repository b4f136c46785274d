/*
 * Checks the four-part feedback grid built from the texts stored in step 5 of a workshop document.
 * Without a model or without feedback the generator returns a fixed grid and sends nothing;
 * otherwise it asks the fake model once. The model's object replaces the fixed grid as a whole
 * when its positive entry is text, and any other outcome brings the fixed grid back. The
 * ai_powered flag tells the two apart.
 */
#include "workflow/feedback_grid.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;

// Steps are found by position, so five empty ones must come before the one that holds the fields.
// The argument may be something other than an object, which one case below relies on.
Json step5_fields(const Json& fields) {
  return {{"steps", {{}, {}, {}, {}, {}, {{"fields", fields}}}}};
}

// Only two entries depend on the document; the negative and question texts are the same in every
// fixed grid.
Json grid(const std::string& positive, const std::string& new_idea) {
  return {{"positive", positive},
          {"negative", "待核对：部分状态或操作提示仍易混淆"},
          {"question", "待追问：确认权限与边界条件是否清晰？"},
          {"newIdea", new_idea}};
}

class FeedbackGrid : public test::GeneratorTest {};

TEST_F(FeedbackGrid, FixedGridWithoutModelOrWithoutFeedback) {
  struct Case {
    const char* name;
    Json document;
    EngineSettings engine;
    Json expected;
  } cases[] = {
      {"both texts, no model", step5_fields({{"现场反馈", "流程清楚"}, {"本轮改进", "{}加提示"}}),
       blank_engine(), grid("现场记录：流程清楚", "改进方向：{}加提示")},
      {"feedback only, no model", step5_fields({{"现场反馈", "{}"}}), EngineSettings{},
       grid("现场记录：{}", "备选：前置展示关键约束")},
      // With a model set, no feedback means no call.
      {"no feedback", step5_fields({{"本轮改进", "加提示"}}), engine(),
       grid("现场记录：用户认可核心流程方向", "改进方向：加提示")},
      {"empty feedback", step5_fields({{"现场反馈", ""}}), engine(),
       grid("现场记录：用户认可核心流程方向", "备选：前置展示关键约束")},
      {"feedback not text", step5_fields({{"现场反馈", {"流程清楚"}}}), engine(),
       grid("现场记录：用户认可核心流程方向", "备选：前置展示关键约束")},
      {"fields not an object", step5_fields("现场反馈"), engine(),
       grid("现场记录：用户认可核心流程方向", "备选：前置展示关键约束")},
      {"no step 5", Json::object(), engine(),
       grid("现场记录：用户认可核心流程方向", "备选：前置展示关键约束")},
  };
  // The two texts fall back separately. With only 本轮改进 set to 加提示, the grid has the default
  // positive text but "改进方向：加提示". A list or an empty text counts as no feedback.
  for (const auto& c : cases) {
    const auto result = generate_feedback_grid(c.document, c.engine);
    EXPECT_EQ(result.content, c.expected) << c.name;
    EXPECT_FALSE(result.ai_powered) << c.name;
  }
  // Covers the cases with a usable model too: missing feedback is noticed before any request is
  // made.
  EXPECT_EQ(calls(), 0u);
}

TEST_F(FeedbackGrid, FeedbackOfBlanksStillAsksTheModel) {
  answer_with(compact({{"positive", "p"}}));
  (void)generate_feedback_grid(step5_fields({{"现场反馈", "  "}}), engine());
  // The test for feedback is whether the text is empty, not whether it is blank, so two spaces are
  // enough to cause a call.
  EXPECT_EQ(calls(), 1u);
  // The spaces reach the prompt untrimmed, and the missing improvement leaves its line bare after
  // the colon.
  EXPECT_EQ(last_prompt(),
            "请将现场反馈整理进四格反馈表（严禁编造）：\n"
            "- 现场反馈：  \n"
            "- 本轮改进：");
  // The temperature has no long tail here because 0.25 is exact in binary.
  expect_request(R"({"num_ctx":8192,"num_predict":450,"temperature":0.25})",
                 R"({"additionalProperties":false,"properties":{"negative":{"type":"string"},)"
                 R"("newIdea":{"type":"string"},"positive":{"type":"string"},)"
                 R"("question":{"type":"string"}},)"
                 R"("required":["positive","negative","question","newIdea"],"type":"object"})");

  // The fallback keeps those blanks, should the answer be refused.
  answer_with("[]");
  EXPECT_EQ(generate_feedback_grid(step5_fields({{"现场反馈", "  "}}), engine()).content,
            grid("现场记录：  ", "备选：前置展示关键约束"));
}

TEST_F(FeedbackGrid, AcceptsTheModelsGridWhenPositiveIsText) {
  const Json document = step5_fields({{"现场反馈", "流程清楚"}, {"本轮改进", "加提示"}});
  const Json fallback = grid("现场记录：流程清楚", "改进方向：加提示");
  const Json empty_positive = {{"positive", ""}};
  // Everything but the positive entry goes unchecked: the number, the extra key and the blanks
  // around 好 all come back unchanged.
  const Json odd = {{"positive", " 好 "}, {"negative", 3}, {"extra", {"x"}}};
  // An accepted object is not completed from the fixed grid. An answer with only an empty positive
  // is returned with that single key, so readers of the content cannot count on all four being
  // there.
  struct Case {
    const char* name;
    std::string answer;
    Json expected;  // null: the fallback grid
  } cases[] = {
      {"only an empty positive", compact(empty_positive), empty_positive},
      {"other keys unchecked, nothing trimmed", compact(odd), odd},
      {"fenced", "```json\n" + compact(odd) + "```", odd},
      {"positive a list", compact({{"positive", {"好"}}}), nullptr},
      {"no positive", compact({{"negative", "x"}}), nullptr},
      {"array answer", compact(Json::array({empty_positive})), nullptr},
      {"text answer", "\"positive\"", nullptr},
  };
  std::size_t expected_calls = 0;
  for (const auto& c : cases) {
    answer_with(c.answer);
    const auto result = generate_feedback_grid(document, engine());
    // The counter runs on through the table, so each case must add exactly one call, including
    // those whose answer is refused.
    EXPECT_EQ(calls(), ++expected_calls) << c.name;
    EXPECT_EQ(result.content, c.expected.is_null() ? fallback : c.expected) << c.name;
    EXPECT_EQ(result.ai_powered, !c.expected.is_null()) << c.name;
  }
  // A failed call gives the same grid as having no model, with the student's own texts still in
  // it.
  for (auto& reply : test::failed_calls()) {
    answer_with(std::move(reply));
    const auto result = generate_feedback_grid(document, engine());
    EXPECT_EQ(result.content, fallback);
    EXPECT_FALSE(result.ai_powered);
  }
}

}  // namespace
}  // namespace ondrel
