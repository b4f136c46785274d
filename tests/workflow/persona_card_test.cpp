/*
 * Checks the persona card, which draws on the fields of the first three workshop steps and on a
 * focus given by the caller. The same texts serve two purposes: they are the evidence in the
 * model's prompt, and they fill a fixed card when there is no usable answer. The model's object
 * replaces that card whole if its 用户描述 is a list of at least three items. Nothing else in it is
 * checked or completed.
 */
#include "workflow/persona_card.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;

// Each argument becomes the fields entry of the step at its position, and the remaining three
// steps stay empty. Arguments need not be objects, so broken documents can be built as well.
Json document_with(const Json& step0, const Json& step1, const Json& step2) {
  return {{"steps", {{{"fields", step0}}, {{"fields", step1}}, {{"fields", step2}}, {}, {}, {}}}};
}

// The fallback card for the given document texts.
Json fallback_card(const std::string& job, const std::string& user, const std::string& need,
                   const std::string& focus, const std::string& problem) {
  // Each of the six lists holds six notes, the number the prompt asks the model for. The user,
  // need and problem open their lists, while need and focus also appear behind a prefix in the
  // description. The job is separate from the user because an interviewee can replace it.
  return {
      {"职位", job},
      {"行业", "工作坊研究场景"},
      {"区域", "调研现场"},
      {"用户描述",
       {user, "关注：" + need, "侧重：" + focus, "依赖现场协作确认", "面临时间资源约束",
        "待补充访谈特征"}},
      {"目标和需求",
       {need, "提前识别风险变化", "减少反复沟通成本", "获得清晰决策依据", "明确责任确认路径",
        "保留可追溯记录"}},
      {"行为与偏好",
       {"先查看现状与记录", "按轻重缓急排序", "异常优先找关键人", "偏好直观可视呈现",
        "重视交接清晰", "待补充更多观察"}},
      {"痛点和挑战",
       {problem, "突发变化判断紧", "沟通口径不一致", "缺少明确确认依据", "交接环节易遗漏",
        "临时调整影响交付"}},
      {"动机",
       {"保障核心任务完成", "减少失误与返工", "提升团队协作效率", "降低应急压力", "让决策有据可依",
        "改善日常体验"}},
      {"影响因素",
       {"可用资源与窗口", "任务截止时间", "信息更新时效", "团队分工权限", "现场突发状况",
        "现有工具流程"}},
  };
}

class PersonaCard : public test::GeneratorTest {};

TEST_F(PersonaCard, FallbackCardFromTheStepFields) {
  const Json none = Json::object();
  struct Case {
    const char* name;
    Json document;
    std::string focus;
    Json expected;
  } cases[] = {
      {"new workshop", Json::object(), "效率",
       fallback_card("典型用户", "典型用户", "高效完成关键任务", "效率", "关键信息分散")},
      {"step 0 user and problem",
       document_with({{"目标用户", "护士"}, {"遇到的问题", "漏项"}}, none, none), "",
       fallback_card("护士", "护士", "高效完成关键任务", "", "漏项")},
      // Step 2's key decides even when its text is empty or not text at all.
      {"step 2 empty user", document_with({{"目标用户", "护士"}}, none, {{"目标用户", ""}}), "",
       fallback_card("", "", "高效完成关键任务", "", "关键信息分散")},
      {"step 2 user not text", document_with({{"目标用户", "护士"}}, none, {{"目标用户", 1}}), "",
       fallback_card("典型用户", "典型用户", "高效完成关键任务", "", "关键信息分散")},
      {"interviewee and need",
       document_with(none, {{"访谈对象", " 护士长 "}},
                     {{"目标用户", "{}"}, {"核心需求", "{}准时"}}),
       "{}", fallback_card(" 护士长 ", "{}", "{}准时", "{}", "关键信息分散")},
      {"fields not objects", document_with("x", Json::array(), 3), "",
       fallback_card("典型用户", "典型用户", "高效完成关键任务", "", "关键信息分散")},
  };
  // The user comes from step 2 if the key exists there, otherwise from step 0, otherwise it is
  // 典型用户. A step 2 value of 1 hides 护士 from step 0 and yields the default, while an empty text is
  // kept as empty. The job is the interviewee from step 1, or else the user. Stored texts are
  // copied with their blanks, as " 护士长 " shows.
  for (const auto& c : cases) {
    const auto result = generate_persona_card(c.focus, c.document, blank_engine());
    EXPECT_EQ(result.content, c.expected) << c.name;
    EXPECT_FALSE(result.ai_powered) << c.name;
  }
  EXPECT_EQ(calls(), 0u);
}

TEST_F(PersonaCard, SendsTheEvidenceWithItsSchemaAndOptions) {
  // Three items are the least that is accepted, though only the request matters in this test.
  answer_with(compact({{"用户描述", {"a", "b", "c"}}}));
  (void)generate_persona_card(
      "",
      document_with({{"遇到的问题", "漏项"}}, {{"一句原话", "“太乱了”"}}, {{"核心需求", " 准时 "}}),
      engine());
  // No step names a user, so the prompt carries the same default as the fixed card. The need keeps
  // its blanks and the empty focus leaves its line bare. The quotation from step 1 is evidence for
  // the model only; fallback_card has no place for it.
  EXPECT_EQ(last_prompt(),
            "请根据以下调研证据生成用户画像卡 6 个便签板块（每板块 6 条，每条 4-12 "
            "字）及职位、行业、区域：\n"
            "- 画像侧重点：\n"
            "- 目标用户：典型用户\n"
            "- 核心需求： 准时 \n"
            "- 遇到的问题：漏项\n"
            "- 访谈原话：“太乱了”");
  // The required list follows the order of the card, while the properties appear sorted by key.
  expect_request(
      R"({"num_ctx":8192,"num_predict":900,"temperature":0.3499999940395355})",
      R"({"additionalProperties":false,"properties":{"动机":{"items":{"type":"string"},)"
      R"("type":"array"},"区域":{"type":"string"},"影响因素":{"items":{"type":"string"},)"
      R"("type":"array"},"用户描述":{"items":{"type":"string"},"type":"array"},"痛点和挑战":)"
      R"({"items":{"type":"string"},"type":"array"},"目标和需求":{"items":{"type":"string"},)"
      R"("type":"array"},"职位":{"type":"string"},"行业":{"type":"string"},"行为与偏好":)"
      R"({"items":{"type":"string"},"type":"array"}},"required":["职位","行业","区域","用户描述",)"
      R"("目标和需求","行为与偏好","痛点和挑战","动机","影响因素"],"type":"object"})");
}

TEST_F(PersonaCard, AcceptsTheModelsCardWhenItsDescriptionHasThreeItems) {
  const Json fallback =
      fallback_card("典型用户", "典型用户", "高效完成关键任务", "", "关键信息分散");
  // Only the number of items counts, not their type: a number, a nested list and a null make
  // three.
  const Json only_description = {{"用户描述", {1, {"x"}, nullptr}}};
  // Seven items are not cut to six, the blanks in " a " stay, and neither the numeric job nor the
  // unknown key is removed or corrected.
  const Json with_extras = {
      {"用户描述", {" a ", "b", "c", "d", "e", "f", "g"}}, {"职位", 5}, {"口头禅", "再确认一下"}};
  // A fence without a language name is removed like one marked json. An array is refused even when
  // its only element would be a valid card.
  struct Case {
    const char* name;
    std::string answer;
    Json expected;  // null: the fallback card
  } cases[] = {
      {"only a description of any items", compact(only_description), only_description},
      {"extra keys and long lists unchanged", compact(with_extras), with_extras},
      {"fenced", "```" + compact(only_description) + "```", only_description},
      {"two items", compact({{"用户描述", {"a", "b"}}}), nullptr},
      {"description a text", compact({{"用户描述", "a、b、c"}}), nullptr},
      {"empty object", "{}", nullptr},
      {"array answer", compact(Json::array({{{"用户描述", {"a", "b", "c"}}}})), nullptr},
  };
  std::size_t expected_calls = 0;
  for (const auto& c : cases) {
    answer_with(c.answer);
    const auto result = generate_persona_card("", Json::object(), engine());
    // Refused answers cost one request each as well, so there is no second attempt.
    EXPECT_EQ(calls(), ++expected_calls) << c.name;
    // An accepted card may lack most keys, since it is not merged with the fixed one.
    EXPECT_EQ(result.content, c.expected.is_null() ? fallback : c.expected) << c.name;
    EXPECT_EQ(result.ai_powered, !c.expected.is_null()) << c.name;
  }
  // The document is empty here, so the card after a failed call consists of the defaults alone.
  for (auto& reply : test::failed_calls()) {
    answer_with(std::move(reply));
    const auto result = generate_persona_card("", Json::object(), engine());
    EXPECT_EQ(result.content, fallback);
    EXPECT_FALSE(result.ai_powered);
  }
}

}  // namespace
}  // namespace ondrel
