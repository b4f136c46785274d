/*
 * Checks two generators that share the fake model but treat its answers differently. Problem
 * candidates are requested with a schema and must yield three usable statements, otherwise three
 * templates filled from the fields take their place. The SCAMPER question is requested as free
 * text, and any answer that is not blank is taken; otherwise the chosen label is returned with a
 * fixed hint. Both report through ai_powered which path was used.
 */
#include "workflow/problem_candidates.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;
using Texts = std::vector<std::string>;

class ProblemCandidates : public test::GeneratorTest {};

TEST_F(ProblemCandidates, TemplatesWithoutModelTakeTheFieldsAsStored) {
  // The fields are passed directly, not inside a workshop document. Values go into the templates
  // with their blanks, so " 护士 " leaves gaps in the sentence. A missing field, a value that is not
  // text and an argument that is no object all count as empty text.
  struct Case {
    Json fields;
    Texts expected;
  } cases[] = {
      {{{"目标用户", " 护士 "}, {"具体场景", "{}交班"}, {"遇到的问题", "信息遗漏"}},
       {" 护士 在{}交班时，如何应对「信息遗漏」？",
        "在{}交班中， 护士 需要哪些信息来判断如何处理「信息遗漏」？",
        "当「信息遗漏」发生时， 护士 如何协调各方并决定先处理什么？"}},
      // Missing or non-text fields leave their places empty, with no default.
      {Json::object(),
       {"在时，如何应对「」？", "在中，需要哪些信息来判断如何处理「」？",
        "当「」发生时，如何协调各方并决定先处理什么？"}},
      {{{"目标用户", 1}, {"具体场景", nullptr}, {"遇到的问题", {"x"}}},
       {"在时，如何应对「」？", "在中，需要哪些信息来判断如何处理「」？",
        "当「」发生时，如何协调各方并决定先处理什么？"}},
      {Json("not an object"),
       {"在时，如何应对「」？", "在中，需要哪些信息来判断如何处理「」？",
        "当「」发生时，如何协调各方并决定先处理什么？"}},
  };
  for (const auto& c : cases) {
    const auto result = generate_problem_candidates(c.fields, blank_engine());
    EXPECT_EQ(result.content, c.expected) << compact(c.fields);
    EXPECT_FALSE(result.ai_powered);
  }
  // Default settings are the second form of having no model, next to a name made of blanks.
  EXPECT_FALSE(generate_problem_candidates(Json::object(), EngineSettings{}).ai_powered);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(ProblemCandidates, SendsTheFieldsUntrimmedWithItsSchemaAndOptions) {
  answer_with(compact({{"candidates", {"a", "b", "c"}}}));
  (void)generate_problem_candidates({{"目标用户", " 护士 "}, {"遇到的问题", "{}"}}, engine());
  // The blanks and braces arrive as entered, and the missing scene keeps its line with nothing
  // after the colon.
  EXPECT_EQ(last_prompt(),
            "请根据以下小组讨论材料，从三个不同的设计研究角度，生成 3 "
            "个简洁、可实地研究的设计思维候选命题（每个 18-40 字，以问号结尾）：\n"
            "- 目标用户： 护士 \n"
            "- 具体场景：\n"
            "- 遇到的问题：{}");
  // The temperature is 0.4 stored as a float and widened to double.
  expect_request(R"({"num_ctx":8192,"num_predict":400,"temperature":0.4000000059604645})",
                 R"({"additionalProperties":false,"properties":{"candidates":)"
                 R"({"items":{"type":"string"},"type":"array"}},"required":["candidates"],)"
                 R"("type":"object"})");
}

TEST_F(ProblemCandidates, KeepsTheFirstThreeUsableStatementsOrNone) {
  const Json fields = {{"目标用户", "护士"}, {"具体场景", "交班"}, {"遇到的问题", "遗漏"}};
  // Taken from the generator itself, whose wording the first test pins down. The blank engine
  // sends nothing, so the call counter still stands at zero when the table starts.
  const Texts templates = generate_problem_candidates(fields, blank_engine()).content;
  // Items are trimmed and filtered first, then the first three are taken. From " 一？ ", "", 42, 二？,
  // 三？ and 四？ the result is 一？, 二？ and 三？. With only two left the answer is dropped whole, and the
  // templates are not used to fill the gap.
  struct Case {
    const char* name;
    std::string answer;
    Texts expected;  // empty: the templates
  } cases[] = {
      {"skips unusable items and stops at three",
       compact({{"candidates", {" 一？ ", "", 42, "二？", "三？", "四？"}}}),
       {"一？", "二？", "三？"}},
      {"fenced without line feeds",
       "```json" + compact({{"candidates", {"一", "二", "三"}}}) + "```",
       {"一", "二", "三"}},
      {"two usable", compact({{"candidates", {"一", " ", "二"}}}), {}},
      {"a text", compact({{"candidates", "一\n二\n三"}}), {}},
      {"empty list", compact({{"candidates", Json::array()}}), {}},
      {"array answer", compact(Json::array({"一", "二", "三"})), {}},
      {"missing", compact({{"statements", {"一", "二", "三"}}}), {}},
  };
  std::size_t expected_calls = 0;
  for (const auto& c : cases) {
    answer_with(c.answer);
    const auto result = generate_problem_candidates(fields, engine());
    // Each case makes one request, whether its answer is kept or not.
    EXPECT_EQ(calls(), ++expected_calls) << c.name;
    EXPECT_EQ(result.content, c.expected.empty() ? templates : c.expected) << c.name;
    EXPECT_EQ(result.ai_powered, !c.expected.empty()) << c.name;
  }
  // A failed call gives the same templates as an answer with too few statements.
  for (auto& reply : test::failed_calls()) {
    answer_with(std::move(reply));
    const auto result = generate_problem_candidates(fields, engine());
    EXPECT_EQ(result.content, templates);
    EXPECT_FALSE(result.ai_powered);
  }
}

class ScamperQuestion : public test::GeneratorTest {};

TEST_F(ScamperQuestion, FallbackIsTheLabelWithItsHint) {
  // The label selects its hint by exact match, including the middle dot and the spaces around it.
  // "P·转作他用" without spaces therefore gets the general hint, though a reader would take it for the
  // same dimension.
  const std::pair<const char*, const char*> cases[] = {
      {"S · 替换", "S · 替换：可以换掉哪一个人、工具或环节？"},
      {"C · 组合", "C · 组合：可以把哪两种做法合在一起？"},
      {"A · 借鉴", "A · 借鉴：其他场景有什么做法可借来试？"},
      {"M · 调整", "M · 调整：可以改变哪个环节的时长、形式或规模？"},
      {"E · 去除", "E · 去除：去掉哪一步或限制，用户仍能完成任务？"},
      {"P · 转作他用", "P · 转作他用：已有材料还可以怎么用？"},
      {"R · 反转或重排", "R · 反转或重排：交换角色或调整顺序会怎样？"},
      // Any other byte sequence gets the general hint and is echoed as given.
      {"P·转作他用", "P·转作他用：可以从这个角度怎么改造当前点子？"},
      {"P • 转作他用", "P • 转作他用：可以从这个角度怎么改造当前点子？"},
      {"{}", "{}：可以从这个角度怎么改造当前点子？"},
  };
  for (const auto& [label, expected] : cases) {
    const auto result = scamper_follow_up_question("点子", label, "HMW", blank_engine());
    EXPECT_EQ(result.content, expected);
    EXPECT_FALSE(result.ai_powered);
  }
  // An empty idea asks nothing even with a model set.
  const auto no_idea = scamper_follow_up_question("", "C · 组合", "HMW", engine());
  // The engine has a model here, so it is the empty idea that prevents the call. The label still
  // gets its own hint.
  EXPECT_EQ(no_idea.content, "C · 组合：可以把哪两种做法合在一起？");
  EXPECT_FALSE(no_idea.ai_powered);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(ScamperQuestion, AsksFreeTextAndTakesAnyNonEmptyAnswer) {
  // The prompt asks for one question but the answer holds two, and both are kept: the text is
  // trimmed, not judged. It is not JSON either, which this generator does not require.
  answer_with("  如果把交班单换成语音留言，护士会更愿意补充细节吗？这样会不会遗漏？  ");
  // Two spaces count as an idea, unlike the empty text in the test before, so the model is asked.
  auto result = scamper_follow_up_question("  ", "M · 调整", "", engine());
  EXPECT_EQ(result.content, "如果把交班单换成语音留言，护士会更愿意补充细节吗？这样会不会遗漏？");
  EXPECT_TRUE(result.ai_powered);
  // An idea of blanks is sent; an empty HMW leaves its line bare; no schema.
  EXPECT_EQ(last_prompt(),
            "本轮 HMW：\n"
            "当前改造起点点子：「  」\n"
            "所选 SCAMPER 维度：M · 调整（思路：可以改变哪个环节的时长、形式或规模？）\n"
            "请针对这个点子只提出 1 个具体、有启发性的追问（30-60 字）。");
  // The empty schema means that the request has no format entry at all, because expect_request
  // compares against "" when the key is missing.
  expect_request(R"({"num_ctx":8192,"num_predict":160,"temperature":0.5})", "");

  auto rejected = test::failed_calls();
  // An answer of blanks is empty after trimming, the ideographic space included, and is treated
  // like a failed call.
  rejected.push_back(test::chat_reply(" \n\u3000"));
  for (auto& reply : rejected) {
    answer_with(std::move(reply));
    result = scamper_follow_up_question("点子", "X", "HMW", engine());
    EXPECT_EQ(result.content, "X：可以从这个角度怎么改造当前点子？");
    EXPECT_FALSE(result.ai_powered);
  }
  // One accepted answer and four rejected ones make five calls, so none was repeated.
  EXPECT_EQ(calls(), 1 + rejected.size());
}

}  // namespace
}  // namespace ondrel
