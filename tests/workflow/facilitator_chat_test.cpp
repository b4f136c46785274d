/*
 * Runs single turns of the facilitator chat against a fake model and checks both directions: the
 * prompt, options and schema sent, and the fields and reply read back. The result is optional, and
 * the tests separate two outcomes that are easy to confuse. No value means that no model was set,
 * the call failed or the answer was not JSON. A value with nothing in it means that the answer
 * parsed but held nothing usable.
 */
#include "workflow/facilitator_chat.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The order counts: it is the order of the names in the prompt, of the schema's required list and
// of the extracted pairs.
const std::vector<std::string> kTargets = {"目标用户", "具体场景"};

class FacilitatorChatTurn : public test::GeneratorTest {
 protected:
  // Everything but the targets is fixed, so the exact prompt below can be written out. The braces
  // in the student's sentence show that entered text is not treated as a format string, and one
  // collected field is empty to show that it is sent too.
  std::optional<FieldExtraction> turn(const std::vector<std::string>& targets = kTargets) {
    return facilitator_chat_turn("我们想帮 {} 护士", "第 01 步 · 理解与提出问题", targets,
                                 {{"遇到的问题", "交接漏项"}, {"目标用户", ""}}, engine());
  }
};

TEST_F(FacilitatorChatTurn, NothingWithoutModelOrWhenTheCallFails) {
  for (const EngineSettings& engine : {blank_engine(), EngineSettings{}}) {
    EXPECT_FALSE(facilitator_chat_turn("护士", "阶段", kTargets, Json::object(), engine));
  }
  EXPECT_EQ(calls(), 0u);

  // Three failing replies plus one of plain prose make four turns without a result.
  auto failures = test::failed_calls();
  failures.push_back(test::chat_reply("好的，我理解了。"));  // not JSON
  for (auto& reply : failures) {
    answer_with(std::move(reply));
    EXPECT_FALSE(turn());
  }
  // Exactly one request for each reply, so a failed turn is not retried. Moving the elements out
  // leaves the vector's size as it was.
  EXPECT_EQ(calls(), failures.size());
}

TEST_F(FacilitatorChatTurn, SendsTheTurnPromptWithItsSchemaAndOptions) {
  // An empty object is answer enough, as this test looks only at the request.
  answer_with("{}");
  (void)turn();
  // The collected fields are printed with sorted keys, so 目标用户 comes before 遇到的问题 although turn()
  // passes them the other way round.
  EXPECT_EQ(
      last_prompt(),
      "当前环节：第 01 步 · 理解与提出问题。\n"
      "已有收集字段：{\"目标用户\":\"\",\"遇到的问题\":\"交接漏项\"}\n"
      "本步所有目标字段：目标用户、具体场景\n"
      "学生刚刚说：「我们想帮 {} 护士」\n"
      "\n"
      "请一次性完成两件事并以严格 JSON 返回：\n"
      "1. `fields`：智能理解学生发言（支持口语化、多字段合并在一句话、同义表述如“具体的场景”“遇到"
      "的困难”等），把学生本轮明确给出的字段值精炼提取出来；未提及或只是提问的字段填 "
      "\"\"；不要把整句话原封不动塞进单个字段。\n"
      "2. `reply`：以亲切专业的「现场引导师」口吻用 2–3 "
      "句自然中文回应学生——先简短肯定并复述你理解到的核心内容（若学生有提问则直接解答），再自然"
      "引导下一步缺失的字段或下一步动作。");
  // The long temperature is 0.2 stored as a float and widened to double. Properties are sorted by
  // key, while the required list keeps the order of the targets.
  expect_request(R"({"num_ctx":8192,"num_predict":480,"temperature":0.20000000298023224})",
                 R"({"additionalProperties":false,"properties":{"fields":)"
                 R"({"additionalProperties":false,"properties":{"具体场景":{"type":"string"},)"
                 R"("目标用户":{"type":"string"}},"required":["目标用户","具体场景"],)"
                 R"("type":"object"},"reply":{"type":"string"}},"required":["fields","reply"],)"
                 R"("type":"object"})");

  // No targets: the names line ends at its colon and the field schema is empty.
  (void)turn({});
  EXPECT_NE(last_prompt().find("\n本步所有目标字段：\n"), std::string::npos);
  // Kept in a variable because find_path returns a pointer into it.
  const Json body = last_body();
  const Json* fields_schema = find_path(body, {"format", "properties", "fields"});
  ASSERT_NE(fields_schema, nullptr);
  EXPECT_EQ(compact(*fields_schema),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

TEST_F(FacilitatorChatTurn, ReadsTargetsInOrderAndDropsPlaceholders) {
  // Values are trimmed before they are compared with the placeholders, and the whole text must
  // match: " 无 " is dropped, "无。" stays. The first case lists the fields in reverse to show that
  // the pairs follow the targets, not the answer.
  struct Case {
    const char* name;
    std::string answer;
    Pairs extracted;
    std::string reply;
  } cases[] = {
      {"target order, trimmed",
       compact({{"reply", " 好的！\u3000"},
                {"fields", {{"具体场景", " 夜班 "}, {"目标用户", "护士"}}}}),
       {{"目标用户", "护士"}, {"具体场景", "夜班"}},
       "好的！"},
      {"placeholder with blanks dropped, with a full stop kept",
       compact({{"fields", {{"目标用户", " 无 "}, {"具体场景", "无。"}}}}),
       {{"具体场景", "无。"}},
       ""},
      {"every placeholder dropped",
       compact({{"fields", {{"目标用户", "待补充"}, {"具体场景", "\u3000"}}}, {"reply", "r"}}),
       {},
       "r"},
      {"non-text, missing and foreign keys ignored",
       compact({{"fields", {{"目标用户", 3}, {"遇到的问题", "漏项"}}}, {"reply", 1}}),
       {},
       ""},
      {"reply without fields", compact({{"reply", " 请补充场景 "}}), {}, "请补充场景"},
      {"fields not an object", compact({{"fields", {"护士"}}, {"reply", "r"}}), {}, "r"},
      {"fenced",
       "```json\n" + compact({{"fields", {{"目标用户", "护士"}}}}) + "\n```",
       {{"目标用户", "护士"}},
       ""},
      // A parsed answer of another shape is an empty extraction, not nothing.
      {"list answer", "[\"护士\"]", {}, ""},
      {"text answer", "\"护士\"", {}, ""},
  };
  for (const auto& c : cases) {
    answer_with(c.answer);
    const auto result = turn();
    // Stops the test here, since the next lines would read through an empty optional.
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->extracted, c.extracted) << c.name;
    EXPECT_EQ(result->reply, c.reply) << c.name;
  }
  // This list is not the one parse_labeled_values uses: 未知 is dropped here but kept there as a
  // value.
  for (const char* placeholder : {"无", "空", "未知", "待补", "暂无", "未提及", "待补充", ""}) {
    answer_with(compact({{"fields", {{"具体场景", placeholder}}}}));
    EXPECT_EQ(turn()->extracted, Pairs{}) << placeholder;
  }
}

}  // namespace
}  // namespace ondrel
