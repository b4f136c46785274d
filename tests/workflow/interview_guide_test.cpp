/*
 * Checks the two-column interview guide, in which each column is one text with a question on each
 * line. Without a model the generator fills fixed sentences with the topic and the interest. With
 * one it asks for two lists, cleans them and joins them, provided that both still hold at least
 * two questions. A question entered by the student heads the main column on either path.
 */
#include "workflow/interview_guide.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;

// Takes nothing from the input, so every fallback guide below shares it.
constexpr const char* kFallbackFollowUps =
    "有哪些特殊情况会让你改变原来的做法？\n"
    "当时还有哪些人参与？如果信息不够，你会向谁确认？\n"
    "如果回看那次经历，你最希望提前知道什么信息？";

// The column names differ from the keys the model is asked for, main_questions and
// followup_questions. The generator renames them, and the expectations use the names of the
// finished guide.
Json guide(std::string main_questions, std::string follow_ups) {
  return Json{{"主要问题", main_questions}, {"扩展问题", follow_ups}};
}

class InterviewGuide : public test::GeneratorTest {};

TEST_F(InterviewGuide, FallbackWithoutModelSendsNothing) {
  struct Case {
    const char* student_question;
    const char* interest;
    std::string main_questions;
  } cases[] = {
      {"", "排班依据",
       "请回忆一次与「{}夜班交接」相关的实际经历，当时发生了什么？\n"
       "关于「排班依据」，你当时依据什么做出判断并采取行动？\n"
       "整个过程中最让你犹豫或费力的环节是什么？"},
      // The student question comes first exactly as entered; an empty interest
      // leaves the brackets empty.
      {" 你最怕什么？ ", "",
       " 你最怕什么？ \n"
       "请回忆一次与「{}夜班交接」相关的实际经历，当时发生了什么？\n"
       "关于「」，你当时依据什么做出判断并采取行动？\n"
       "整个过程中最让你犹豫或费力的环节是什么？"},
  };
  // The interviewee 护士长 is passed in but appears in no expected text, as the fallback uses only
  // the topic, the interest and the student's question. Both forms of a missing model, a blank
  // name and default settings, must give the same guide.
  for (const auto& c : cases) {
    for (const EngineSettings& engine : {blank_engine(), EngineSettings{}}) {
      const auto result =
          draft_interview_guide("{}夜班交接", "护士长", c.interest, c.student_question, engine);
      EXPECT_FALSE(result.ai_powered);
      EXPECT_EQ(result.content, guide(c.main_questions, kFallbackFollowUps));
    }
  }
  EXPECT_EQ(calls(), 0u);
}

TEST_F(InterviewGuide, SendsTheGuidePromptWithItsSchemaAndOptions) {
  answer_with(compact({{"main_questions", {"a", "b"}}, {"followup_questions", {"c", "d"}}}));
  (void)draft_interview_guide("夜班交接", " 护士长 ", "排班依据", "", engine());
  // With no student question its line is left out altogether, unlike an empty interviewee or
  // interest, whose lines stay. The blanks around 护士长 are sent as entered.
  EXPECT_EQ(last_prompt(),
            "请为设计思维共情访谈拟定两栏访谈提纲：\n"
            "- 本轮命题：夜班交接\n"
            "- 访谈对象： 护士长 \n"
            "- 想了解什么：排班依据\n"
            "要求：main_questions 给出 3 条开放式主要问题，followup_questions 给出 3 "
            "条深入追问的扩展问题，均不带编号前缀。");
  // The temperature is 0.35 stored as a float and widened to double.
  expect_request(R"({"num_ctx":8192,"num_predict":600,"temperature":0.3499999940395355})",
                 R"({"additionalProperties":false,"properties":{"followup_questions":)"
                 R"({"items":{"type":"string"},"type":"array"},"main_questions":)"
                 R"({"items":{"type":"string"},"type":"array"}},)"
                 R"("required":["main_questions","followup_questions"],"type":"object"})");

  (void)draft_interview_guide("夜班交接", "", "", "{}怎么交接？", engine());
  // The student's line comes after the interest and before the requirements, and asks the model to
  // work the question into its first item.
  EXPECT_EQ(last_prompt(),
            "请为设计思维共情访谈拟定两栏访谈提纲：\n"
            "- 本轮命题：夜班交接\n"
            "- 访谈对象：\n"
            "- 想了解什么：\n"
            "- 学生拟题（请保留并融入主要问题第一条）：{}怎么交接？\n"
            "要求：main_questions 给出 3 条开放式主要问题，followup_questions 给出 3 "
            "条深入追问的扩展问题，均不带编号前缀。");
  EXPECT_EQ(calls(), 2u);
}

TEST_F(InterviewGuide, AcceptsOnlyTwoUsableQuestionsInEachList) {
  // Four main lines instead of three, because the student's question is put before the three fixed
  // ones.
  const Json fallback = guide(
      "学生问题\n"
      "请回忆一次与「夜班交接」相关的实际经历，当时发生了什么？\n"
      "关于「排班」，你当时依据什么做出判断并采取行动？\n"
      "整个过程中最让你犹豫或费力的环节是什么？",
      kFallbackFollowUps);
  const Json three = {"q1", "q2", "q3"};
  struct Case {
    const char* name;
    std::string answer;
    Json expected;
  } cases[] = {
      {"three and three", compact({{"main_questions", three}, {"followup_questions", three}}),
       guide("学生问题\nq1\nq2\nq3", "q1\nq2\nq3")},
      {"no upper limit",
       compact({{"main_questions", {"1", "2", "3", "4", "5"}}, {"followup_questions", three}}),
       guide("学生问题\n1\n2\n3\n4\n5", "q1\nq2\nq3")},
      {"fenced",
       "```json\n" + compact({{"main_questions", three}, {"followup_questions", three}}) + "\n```",
       guide("学生问题\nq1\nq2\nq3", "q1\nq2\nq3")},
      {"unusable items skipped, texts trimmed",
       compact({{"main_questions", {" a\u3000", 7, "", "  ", nullptr, "b"}},
                {"followup_questions", {"c", {"nested"}, "d "}}}),
       guide("学生问题\na\nb", "c\nd")},
      {"one follow-up", compact({{"main_questions", three}, {"followup_questions", {"x"}}}),
       fallback},
      {"follow-ups missing", compact({{"main_questions", three}}), fallback},
      {"follow-ups a text", compact({{"main_questions", three}, {"followup_questions", "x\ny"}}),
       fallback},
      {"main missing", compact({{"followup_questions", three}}), fallback},
      {"only one usable main",
       compact({{"main_questions", {"a", 1, " "}}, {"followup_questions", three}}), fallback},
      {"array answer", compact(Json::array({three, three})), fallback},
      {"not JSON", "主要问题：……", fallback},
  };
  std::size_t expected_calls = 0;
  for (const auto& c : cases) {
    answer_with(c.answer);
    const auto result = draft_interview_guide("夜班交接", "", "排班", "学生问题", engine());
    // One request for each case, so an unusable answer is not asked for again.
    EXPECT_EQ(calls(), ++expected_calls) << c.name;
    EXPECT_EQ(result.content, c.expected) << c.name;
    // The flag is derived from the content, which works only while no accepted case has the same
    // text as the fallback.
    EXPECT_EQ(result.ai_powered, c.expected != fallback) << c.name;
  }

  // Failed calls must end in the same guide as unusable answers, with the student's question kept.
  for (auto& reply : test::failed_calls()) {
    answer_with(std::move(reply));
    const auto result = draft_interview_guide("夜班交接", "", "排班", "学生问题", engine());
    EXPECT_FALSE(result.ai_powered);
    EXPECT_EQ(result.content, fallback);
  }
}

}  // namespace
}  // namespace ondrel
