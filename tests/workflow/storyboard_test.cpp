/*
 * Checks that storyboard panels come from the model when its answer is usable and from a fixed set
 * of nine otherwise. The generator reads texts from steps 0, 3 and 4, puts them into a prompt and
 * returns the panels with a flag telling which source was used. The fixture supplies the replies
 * and records prompts and calls, so the call count adds up within a test.
 */
#include "workflow/storyboard.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;
using test::numbered_panels;

// Compared as a whole with the generator's result, so a change to a text or to the order there has
// to be made here too.
const Json kFallbackPanels = {
    {{"title", "01 · 场景开启"}, {"desc", "日常任务即将开始"}},
    {{"title", "02 · 发现变化"}, {"desc", "关键条件突然收紧"}},
    {{"title", "03 · 陷入两难"}, {"desc", "原有方式难以确认"}},
    {{"title", "04 · 打开方案"}, {"desc", "启用入选创新点子"}},
    {{"title", "05 · 核对关键项"}, {"desc", "区分优先与可调项"}},
    {{"title", "06 · 找到可行窗口"}, {"desc", "比对备选与影响"}},
    {{"title", "07 · 双方共同确认"}, {"desc", "明确确认人与记录"}},
    {{"title", "08 · 按新计划执行"}, {"desc", "任务顺利推进"}},
    {{"title", "09 · 完成并复盘"}, {"desc", "结果留痕便于验证"}},
};

// The empty entries keep steps 3 and 4 at their indexes, since the generator finds its texts by
// position.
Json steps_with_fields(const Json& step0, const Json& step3, const Json& step4) {
  return {{"steps", {{{"fields", step0}}, {}, {}, {{"fields", step3}}, {{"fields", step4}}, {}}}};
}

class StoryboardPanels : public test::GeneratorTest {};

TEST_F(StoryboardPanels, FixedPanelsWithoutModel) {
  // Neither of these settings leads to a model call, as the count of zero after the loop confirms.
  for (const EngineSettings& engine : {blank_engine(), EngineSettings{}}) {
    const auto result = generate_storyboard_panels(
        steps_with_fields({{"具体场景", "病房"}}, Json::object(), Json::object()), engine);
    EXPECT_EQ(result.content, kFallbackPanels);
    EXPECT_FALSE(result.ai_powered);
  }
  EXPECT_EQ(calls(), 0u);
}

TEST_F(StoryboardPanels, SendsTheDocumentTextsWithItsSchemaAndOptions) {
  answer_with(compact({{"panels", numbered_panels(9)}}));
  (void)generate_storyboard_panels(
      steps_with_fields({{"具体场景", " 夜班 "}}, {{"一句话点子", "{}交班卡"}},
                        {{"原型用途", "演示"}, {"展示图说明", 3}}),
      engine());
  // The spaces around 夜班 are kept, the braces in the idea come through literally instead of acting
  // as a format placeholder, and the number 3 is no text, so its line ends at the colon.
  EXPECT_EQ(last_prompt(),
            "请为设计思维原型撰写九宫格故事板分镜（共 9 格，每格 title 不超 12 字、desc 不超 14 "
            "字）：\n"
            "- 场景： 夜班 \n"
            "- 入选点子：{}交班卡\n"
            "- 原型用途：演示\n"
            "- 展示图说明：");
  // The temperature is 0.35 held in single precision and widened to double, which gives these
  // digits. Object keys are in sorted order, whereas the required list keeps title before desc.
  expect_request(R"({"num_ctx":8192,"num_predict":700,"temperature":0.3499999940395355})",
                 R"({"additionalProperties":false,"properties":{"panels":{"items":)"
                 R"({"additionalProperties":false,"properties":{"desc":{"type":"string"},)"
                 R"("title":{"type":"string"}},"required":["title","desc"],"type":"object"},)"
                 R"("type":"array"}},"required":["panels"],"type":"object"})");

  // A document without fields still asks, every line ending at its colon.
  (void)generate_storyboard_panels(Json::object(), engine());
  // Cutting at the first line break drops the instruction and leaves the four document lines.
  EXPECT_EQ(last_prompt().substr(last_prompt().find('\n')),
            "\n- 场景：\n- 入选点子：\n- 原型用途：\n- 展示图说明：");
  EXPECT_EQ(calls(), 2u);
}

// An answer is accepted when it is an object whose panels array has at least nine items. The items
// themselves are not checked, so overlong titles, extra members, texts and numbers pass unchanged.
// Twelve panels are cut to the first nine, and eight give the fixed set.
TEST_F(StoryboardPanels, TakesTheFirstNineItemsAsTheyCame) {
  Json odd = numbered_panels(9);
  odd[0] = {{"title", "  一个远远超过十二个字的分镜标题文字  "}, {"desc", " d "}, {"extra", 1}};
  odd[4] = "not a panel";
  odd[8] = 42;
  struct Case {
    const char* name;
    std::string answer;
    Json expected;  // null: the fixed panels
  } cases[] = {
      {"twelve panels", compact({{"panels", numbered_panels(12)}}), numbered_panels(9)},
      {"odd items kept unchanged", compact({{"panels", odd}}), odd},
      {"fenced", "```json\n" + compact({{"panels", numbered_panels(9)}}) + "\n```",
       numbered_panels(9)},
      {"eight panels", compact({{"panels", numbered_panels(8)}}), nullptr},
      {"panels an object", compact({{"panels", {{"1", "x"}}}}), nullptr},
      {"array answer", compact(numbered_panels(9)), nullptr},
      {"no panels", compact({{"frames", numbered_panels(9)}}), nullptr},
  };
  std::size_t expected_calls = 0;
  for (const auto& c : cases) {
    answer_with(c.answer);
    const auto result = generate_storyboard_panels(Json::object(), engine());
    // One more call per case shows that an unusable answer is not asked for again.
    EXPECT_EQ(calls(), ++expected_calls) << c.name;
    EXPECT_EQ(result.content, c.expected.is_null() ? kFallbackPanels : c.expected) << c.name;
    EXPECT_EQ(result.ai_powered, !c.expected.is_null()) << c.name;
  }
  // A failed call ends in the same fixed panels as an unusable answer, with no error passed to the
  // caller.
  for (auto& reply : test::failed_calls()) {
    answer_with(std::move(reply));
    const auto result = generate_storyboard_panels(Json::object(), engine());
    EXPECT_EQ(result.content, kFallbackPanels);
    EXPECT_FALSE(result.ai_powered);
  }
}

}  // namespace
}  // namespace ondrel
