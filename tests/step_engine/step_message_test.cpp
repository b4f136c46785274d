// The handling of a group's message on a document: the frame's refusals, the
// prefix commands, guided field collection and the idea phases, with and
// without a language model.

#include "step_engine/step_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "store/workshop_document.hpp"
#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;

// Drives handle_step_message on an in-memory workshop document and checks three things: the reply,
// the changes left in the document, and how often and with what prompt the scripted model was
// asked. A test first shapes the document by writing steps, fields and flags straight into it,
// then sends messages through send or reply, which picks a blank engine or the scripted one.
// GoogleTest builds a new fixture for each test, so documents never leak between tests, but
// messages within one test build on each other unless the test resets a step or the whole
// document.
class StepMessage : public test::GeneratorTest {
 protected:
  StepMessage() : document(new_workshop_document("消息测试", "蓝队", "")) {}

  // Confirms steps 0 to count-1.
  void confirm_steps(std::size_t count) {
    // Sets just the flag the gate reads. Fields, `ready` and `canConfirm` stay as a new workshop
    // has them, so a step can be reached without the earlier ones being filled in.
    for (std::size_t j = 0; j < count; ++j) document["steps"][j]["confirmed"] = true;
  }
  // The reference points into `document`, so it must not be kept across an assignment to
  // `document` or a change in the length of `steps`.
  Json& step(std::size_t idx) { return document["steps"][idx]; }
  Json& fields(std::size_t idx) { return step(idx)["fields"]; }

  // The index is 64 bits wide because it stands for a number from outside and may lie far past the
  // last step. Without `model` the blank engine is passed, which makes the local answers the
  // default in these tests.
  Result<StepMessageResult> send(std::uint64_t idx, std::string_view message, bool model = false) {
    return handle_step_message(document, idx, message, model ? engine() : blank_engine());
  }
  // The reply of a message that must be answered.
  std::string reply(std::uint64_t idx, std::string_view message, bool model = false) {
    // A failed result is reported here with its error text and then yields an empty string, so the
    // caller's comparison fails too instead of reading a missing value. EXPECT is used because
    // GoogleTest's fatal ASSERT macros need a function that returns void.
    Result<StepMessageResult> result = send(idx, message, model);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? result->reply : "";
  }
  // Call it just after a message that was recorded: `back()` on an empty list is undefined.
  const Json& last_note(std::size_t idx) { return step(idx)["notes"].back(); }

  Json document;
};

// ---- the frame

TEST_F(StepMessage, RefusalsComeInTheirOrderAndNeedNoModel) {
  struct Case {
    std::size_t confirmed;
    std::uint64_t idx;
    std::string message;
    std::string error;
  };
  // The order is gate, then empty message, then missing step. The gate names the step before the
  // requested one, counted from one: index 2 asks for step 02. The zero is a fixed prefix and not
  // padding, so index 12 gives 012. Index 6 passes the gate with nothing confirmed, while 7 needs
  // more than two confirmed steps and 9 passes with six.
  const Case cases[] = {
      {0, 2, " 目标用户：护士", "请先完成并确认第 02 步，再进入当前步骤。"},
      {0, 2, "", "请先完成并确认第 02 步，再进入当前步骤。"},  // the gate wins
      {2, 7, "你好", "请先完成并确认第 07 步，再进入当前步骤。"},
      {5, 12, "你好", "请先完成并确认第 012 步，再进入当前步骤。"},
      {0, 0, " \u3000\t\n", "请输入内容后再发送。"},
      {0, 6, "", "请输入内容后再发送。"},
      {0, 6, "你好", "步骤不存在"},
      {6, 9, "你好", "步骤不存在"},
  };
  for (const Case& c : cases) {
    document = new_workshop_document("消息测试", "蓝队", "");
    confirm_steps(c.confirmed);
    // The scripted model is offered on purpose: the call count at the end of the test can then
    // prove that a refusal comes before any request.
    const Result<StepMessageResult> result = send(c.idx, c.message, true);
    ASSERT_FALSE(result.ok()) << c.idx << " " << c.message;
    EXPECT_EQ(result.error(), c.error);
  }
  // A step that a hand-edited file holds as text is missing too, and so is a
  // record past the working steps: index 6 is the report stage.
  document["steps"][1] = "第二步";
  // Confirming step 0 opens the gate for index 1 without touching the text that stands in for that
  // step.
  confirm_steps(1);
  EXPECT_EQ(send(1, "你好").error(), "步骤不存在");
  document = new_workshop_document("消息测试", "蓝队", "");
  confirm_steps(6);
  // The two copies carry a confirmed flag and land at indexes 6 and 7, so neither the gate nor a
  // lookup in the list can be what refuses them.
  document["steps"].push_back(step(5));
  document["steps"].push_back(step(5));
  // The message sent below would count as test feedback on step 5. Comparing the whole document
  // shows that a refusal writes nothing, not even a note.
  const Json before = document;
  for (const std::uint64_t idx : {6, 7}) {
    const Result<StepMessageResult> past = send(idx, "用户说看不懂", true);
    ASSERT_FALSE(past.ok()) << idx;
    EXPECT_EQ(past.error(), "步骤不存在");
  }
  EXPECT_EQ(document, before);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(StepMessage, StepTwoTakesTheCarryOverBeforeItsCollection) {
  // Step 2 needs six fields. Two come from step 0 and one from the message, so the reply must list
  // exactly the three left over; if the carry-over ran after the collection, the list would be too
  // long.
  confirm_steps(2);
  fields(0) = {{"目标用户", " 护士 "}, {"具体场景", "夜班"}};
  EXPECT_EQ(
      reply(2, "画像名称：小林"),
      "已检查本轮材料。还需要补充：核心需求、核心阻碍、期望结果。请先提交「核心需求：具体内容」。");
  // The carried value keeps its outer spaces: it is copied as it stands and not trimmed on the
  // way.
  EXPECT_EQ(fields(2), (Json{{"画像名称", "小林"}, {"目标用户", " 护士 "}, {"具体场景", "夜班"}}));
}

// ---- prefix commands

TEST_F(StepMessage, CandidateEditsAndOwnTopicsOnStepZero) {
  const Json three = Json::array({"甲", "乙", "丙"});
  const std::string edited2 = "已更新候选命题 2。请比较后点击下方按钮选定本轮命题。";
  const std::string own = "已更新候选命题。请点击下方按钮选定要确认的本轮命题。";
  // Handed on to field collection, which finds nothing.
  const std::string collected =
      "还需要补充：目标用户、具体场景、遇到的问题。请先告诉我「目标用户」。";
  struct Case {
    std::string message;
    Json before;
    Json after;
    std::string reply;
  };
  // Candidate numbers count from one, so command 2 rewrites index 1. Both colons work with and
  // without the space, except after the longer prefix without a space, which takes the full-width
  // colon alone. A full-width digit is no number here. With five candidates an own topic replaces
  // index 3 and leaves the fifth in place.
  const std::vector<Case> cases = {
      {"修改命题 2：  新命题 ", three, {"甲", "新命题", "丙"}, edited2},
      {"修改命题 2:新", three, {"甲", "新", "丙"}, edited2},
      {"修改命题2：新", three, {"甲", "新", "丙"}, edited2},
      {"修改命题2:新", three, {"甲", "新", "丙"}, edited2},
      {"修改候选命题 2：新", three, {"甲", "新", "丙"}, edited2},
      {"修改候选命题2：新", three, {"甲", "新", "丙"}, edited2},
      {"修改命题 1：新",
       three,
       {"新", "乙", "丙"},
       "已更新候选命题 1。请比较后点击下方按钮选定本轮命题。"},
      // Not an edit: no such form, no such candidate, or nothing after it.
      {"修改候选命题2:新", three, three, collected},
      {"修改命题 4：新", three, three, collected},
      {"修改命题 ２：新", three, three, collected},
      {"修改命题 1：\u3000 ", three, three, collected},
      {"修改命题 3：新", {"甲", "乙"}, {"甲", "乙"}, collected},
      {"修改命题 1：新", nullptr, nullptr, collected},
      // Own topics: appended, or replacing the fourth.
      {"自拟命题：我的", Json::array(), {"我的"}, own},
      {"自拟命题:我的", three, {"甲", "乙", "丙", "我的"}, own},
      {"自拟命题：我的", {"甲", "乙", "丙", "丁", "戊"}, {"甲", "乙", "丙", "我的", "戊"}, own},
      {"自拟命题： ", three, three, collected},
      {"自拟命题：我的", nullptr, nullptr, collected},
  };
  for (const Case& c : cases) {
    step(0)["candidates"] = c.before;
    // The step is not reset between the cases, so its notes pile up. The growth by one is checked,
    // not the total, and it must hold for refused edits as well.
    const std::size_t notes = step(0)["notes"].size();
    EXPECT_EQ(reply(0, c.message), c.reply) << c.message;
    EXPECT_EQ(step(0)["candidates"], c.after) << c.message;
    ASSERT_EQ(step(0)["notes"].size(), notes + 1);
    EXPECT_EQ(last_note(0)["value"], trim(c.message)) << "the note keeps the prefix";
    EXPECT_EQ(last_note(0)["aiPowered"], false);
  }
  // Editing a candidate or adding an own topic never selects it, and a command that was turned
  // down must not end up as a field either.
  EXPECT_EQ(step(0)["chosen"], nullptr);
  EXPECT_EQ(fields(0), Json::object());

  // A confirmed step takes a command as an ordinary message.
  step(0)["candidates"] = three;
  // Confirmation closes the candidate list: the same command that worked above now runs into field
  // collection and leaves the three candidates alone.
  step(0)["confirmed"] = true;
  EXPECT_EQ(reply(0, "修改命题 1：新"), collected);
  EXPECT_EQ(step(0)["candidates"], three);
}

// The `ready` flag splits step 1 in two. Before it is set, the interview guide is prepared and a
// student question is accepted; afterwards the quote and its situation are collected, and the same
// command is treated as ordinary text.
TEST_F(StepMessage, StudentQuestionOnlyWhileStepOneIsNotReady) {
  confirm_steps(1);
  step(0)["chosen"] = "护士交接";
  EXPECT_EQ(reply(1, "学生拟题： 你最怕什么？ "), "已记录学生拟题，将随主要问题一起核对。");
  EXPECT_EQ(step(1)["studentQuestion"], "你最怕什么？");
  // An empty rest is no command.
  EXPECT_EQ(reply(1, "学生拟题："),
            "还需要补充：访谈对象、想了解什么。例如「访谈对象：具体内容」。");
  step(1)["ready"] = true;
  Result<StepMessageResult> ready = send(1, "学生拟题:另一个");
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready->reply, "请继续提交「一句原话：具体内容」。");
  EXPECT_EQ(ready->generate_discovery_card, false);
  // Still the first question: the second command neither replaced nor cleared it.
  EXPECT_EQ(step(1)["studentQuestion"], "你最怕什么？");
}

TEST_F(StepMessage, HmwOriginalsAndTheirTemplates) {
  confirm_steps(2);
  // The three fields cover different gaps in the templates. A value that is not text, here 5,
  // reads as the default 关键场景, and the absent 期望结果 reads as its own label. An empty text is kept
  // as empty, which leaves 克服 without an object in the first template.
  fields(2) = {{"目标用户", "护士"}, {"具体场景", 5}, {"核心阻碍", ""}};
  const Json templates = {"我们如何帮助护士在关键场景中克服，从而期望结果？",
                          "在关键场景中，我们如何让护士更容易期望结果？",
                          "面对，我们如何支持护士在关键场景中期望结果？"};
  const std::string rewritten =
      "已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。";
  // Without a persona focus there is no HMW command.
  EXPECT_NE(reply(2, "HMW 原稿：我们如何"), rewritten);
  EXPECT_EQ(step(2)["hmwOriginal"], nullptr);

  // An empty text is enough to open the HMW command, because what counts is that a focus is
  // present and not what it says.
  step(2)["personaChosen"] = "";
  struct Case {
    std::string message;
    Json original;  // null: no rewrite
  };
  // A known prefix is cut off, with either colon. Other messages qualify as a whole when they
  // contain HMW in any case or a question word such as 如何 or 怎么. The bare prefix contains HMW too,
  // yet it has no draft behind it and must not be stored as one.
  const Case cases[] = {
      {"HMW 原稿： 我们如何减少漏项", "我们如何减少漏项"},
      {"HMW原稿:怎样更快", "怎样更快"},
      {"hmw原稿：让交接更顺", "hmw原稿：让交接更顺"},  // qualifies as a whole
      {"我们怎么让交接更快", "我们怎么让交接更快"},
      {"HmW 是什么", "HmW 是什么"},
      {"HMW原稿：", nullptr},
      {"确认", nullptr},
      {"如何", "如何"},
      {"交接更顺", nullptr},
  };
  for (const Case& c : cases) {
    // Both values are planted again for each case. A null original shows whether this message
    // stored anything, and the old choice shows whether a rewrite cleared it.
    step(2)["hmwOriginal"] = nullptr;
    step(2)["hmwChoice"] = "旧选择";
    const std::string answer = reply(2, c.message);
    EXPECT_EQ(step(2)["hmwOriginal"], c.original) << c.message;
    if (c.original.is_null()) {
      EXPECT_NE(answer, rewritten) << c.message;
      continue;
    }
    EXPECT_EQ(answer, rewritten);
    EXPECT_EQ(step(2)["hmwRewrites"], templates);
    // The earlier choice referred to the previous set of rewrites, so it must go when a new set is
    // written.
    EXPECT_EQ(step(2)["hmwChoice"], nullptr);
    EXPECT_EQ(last_note(2)["value"], c.message);
  }
  // Rewrites are proposals. Until one is chosen, the step may be neither ready nor open for
  // confirmation.
  EXPECT_EQ(step(2)["ready"], false);
  EXPECT_EQ(step(2)["canConfirm"], false);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(StepMessage, HmwRewritesFromTheModelNeedThreeUsableItems) {
  confirm_steps(2);
  step(2)["personaChosen"] = "效率";
  fields(2) = {
      {"目标用户", "护士"}, {"具体场景", "夜班"}, {"核心阻碍", "漏项"}, {"期望结果", "安心"}};
  // Of these four items the number and the blank are dropped, which leaves two. Three are needed,
  // so the local templates replace the whole answer, the two good items included, and the note is
  // not marked as the model's.
  answer_with(compact({{"rewrites", {" 一？ ", 3, "  ", "二？"}}}));
  ASSERT_TRUE(send(2, "HMW 原稿：我们如何", true).ok());
  EXPECT_EQ(step(2)["hmwRewrites"][0], "我们如何帮助护士在夜班中克服漏项，从而安心？");
  EXPECT_EQ(last_note(2)["aiPowered"], false);
  EXPECT_EQ(
      last_prompt(),
      "学生提交了 HMW 原稿：「我们如何」\n要素：用户=护士；场景=夜班；阻碍=漏项；期望=安心。\n"
      "请提供 3 个开放式 HMW 改写版本（以问号结尾）。");
  // The odd temperature is 0.4 held as a float and then widened to double before it is written as
  // JSON. Changing the option's type would change this text.
  expect_request(R"({"num_ctx":8192,"num_predict":400,"temperature":0.4000000059604645})",
                 R"({"additionalProperties":false,"properties":{"rewrites":{"items":)"
                 R"({"type":"string"},"type":"array"}},"required":["rewrites"],"type":"object"})");

  // Five items survive once the number is dropped, and the first three are taken in order after
  // trimming. The third has no question mark and is kept all the same: the prompt asks for one,
  // but the code does not insist.
  answer_with(compact({{"rewrites", {" 一？ ", 3, "二？", "三", "四？", "五？"}}}));
  const Result<StepMessageResult> result = send(2, "HMW 原稿：我们如何", true);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->ai_powered);
  EXPECT_EQ(
      result->reply,
      "本地模型已基于你的 HMW 原稿生成 3 个不同侧重的改写候选。请对比原稿与改写版本，点选定稿本轮 "
      "HMW。");
  EXPECT_EQ(step(2)["hmwRewrites"], (Json{"一？", "二？", "三"}));
}

// Two conditions must meet before `ready` is set: a filled test goal, and a message that reads as
// an observed reaction such as not understanding or hesitating. A quiet scene fails the second, an
// empty or absent goal the first.
TEST_F(StepMessage, TestFeedbackFlagSetsReadyAndCollectionGoesOn) {
  confirm_steps(5);
  struct Case {
    Json goal;
    bool ready_before;
    std::string message;
    bool ready_after;
  };
  const Case cases[] = {
      {"能否看懂", false, "用户说看不懂按钮", true}, {"能否看懂", false, "测试者很犹豫", true},
      {"能否看懂", false, "现场很安静", false},      {"", false, "用户说看不懂", false},
      {nullptr, false, "用户说看不懂", false},
  };
  for (const Case& c : cases) {
    // A fresh step drops the fields, flags and notes of the case before, so `ready` can only come
    // from this message. The gate looks at the earlier steps, which stay confirmed.
    step(5) = new_workshop_document("", "", "")["steps"][5];
    if (!c.goal.is_null()) fields(5)["测试目标"] = c.goal;
    step(5)["ready"] = c.ready_before;
    const std::string answer = reply(5, c.message);
    EXPECT_EQ(step(5)["ready"], c.ready_after) << c.message;
    // Setting the flag does not end the handling: the message still goes on to field collection,
    // which lists what is missing.
    EXPECT_TRUE(answer.starts_with("已检查本轮材料。")) << answer;
  }
}

// ---- guided field collection

TEST_F(StepMessage, StepZeroCollectsThenDraftsCandidates) {
  Result<StepMessageResult> first = send(0, "目标用户：夜班护士");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->reply, "还需要补充：具体场景、遇到的问题。请先告诉我「具体场景」。");
  EXPECT_FALSE(first->ai_powered);
  EXPECT_EQ(fields(0)["目标用户"], "夜班护士");

  step(0)["confirmed"] = true;
  step(0)["chosen"] = "旧命题";
  step(0)["candidates"] = {"旧"};
  // The blank third value counts as filled, so the step is complete and a message without any
  // field goes straight to drafting.
  fields(0) = {{"目标用户", "护士"}, {"具体场景", "交接班"}, {"遇到的问题", " "}};
  // "确认" is never given to the model's turn, even when one is set; only
  // the candidate generator asks it (and falls back here).
  EXPECT_EQ(reply(0, "确认", true), "可以从三个角度研究。请比较后点选一个作为本轮命题。");
  // The single request is the candidate generator's. A second one would mean that the bare
  // confirmation had been sent through the model's turn as well.
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(last_prompt().find("确认"), std::string::npos);
  ASSERT_EQ(step(0)["candidates"].size(), 3u);
  EXPECT_NE(step(0)["candidates"][0], "旧");
  // Fresh candidates replace the old list but leave an earlier choice and the confirmation in
  // place, since the message brought no new field value.
  EXPECT_EQ(step(0)["chosen"], "旧命题");
  EXPECT_EQ(step(0)["confirmed"], true);
}

TEST_F(StepMessage, TheModelTurnFillsFieldsAndSpeaksFirst) {
  // The model's values are trimmed, and 无, its way of saying that nothing was given, is dropped
  // rather than stored. That is why 具体场景 is still listed as missing below.
  answer_with(
      compact({{"fields", {{"目标用户", " 护士 "}, {"具体场景", "无"}}}, {"reply", "好的。"}}));
  Result<StepMessageResult> turn = send(0, "我们关注护士", true);
  ASSERT_TRUE(turn.ok());
  EXPECT_TRUE(turn->ai_powered);
  EXPECT_EQ(turn->reply, "好的。\n\n（还需补充：具体场景、遇到的问题）");
  EXPECT_EQ(fields(0), (Json{{"目标用户", "护士"}}));
  EXPECT_NE(last_prompt().find("第 01 步 · 理解与提出问题"), std::string::npos);

  // A turn that picked nothing leaves the fields to the local reader; a
  // failed one also takes the flag away.
  answer_with(compact({{"fields", Json::object()}, {"reply", ""}}));
  // The turn succeeded but named no field and said nothing. The local reader then fills the field
  // and the local sentence is the reply, while the flag stays true because the model did answer.
  turn = send(0, "具体场景：交接班", true);
  ASSERT_TRUE(turn.ok());
  EXPECT_TRUE(turn->ai_powered);
  EXPECT_EQ(turn->reply, "还需要补充：遇到的问题。请先告诉我「遇到的问题」。");
  answer_with(test::chat_error_reply("model not found"));
  // The standing error hits both requests: the turn, so the field is read locally, and the
  // candidate generator, so the local candidates and their sentence are used.
  turn = send(0, "遇到的问题：漏项", true);
  ASSERT_TRUE(turn.ok());
  EXPECT_FALSE(turn->ai_powered);
  EXPECT_EQ(fields(0)["遇到的问题"], "漏项");
  EXPECT_EQ(turn->reply, "可以从三个角度研究。请比较后点选一个作为本轮命题。");
}

TEST_F(StepMessage, FilledMeansATextOfAtLeastOneCharacter) {
  confirm_steps(4);
  struct Case {
    Json value;
    bool filled;
  };
  // Spaces are not trimmed before this check, in contrast to the message itself, where blanks
  // alone count as empty. A number or null is never filled.
  const Case cases[] = {{"图", true}, {" ", true}, {"\u3000", true},
                        {"", false},  {5, false},  {nullptr, false}};
  for (const Case& c : cases) {
    // Replaces the step so that `canConfirm` from a filled case cannot carry over into the next
    // one.
    step(4) = new_workshop_document("", "", "")["steps"][4];
    fields(4)["原型用途"] = "演示";
    fields(4)["展示图说明"] = c.value;
    const std::string answer = reply(4, "随便说说");
    EXPECT_EQ(answer.starts_with("原型用途与展示图说明已齐备。"), c.filled) << c.value << answer;
    EXPECT_EQ(step(4)["canConfirm"], c.filled);
  }
}

TEST_F(StepMessage, StepOneNeedsATopicThenDraftsAndRevisesTheGuide) {
  confirm_steps(1);
  // The guide is built around the chosen topic, so its absence is reported ahead of missing
  // fields. The value sent along is kept, which is why the next message can complete the pair.
  EXPECT_EQ(reply(1, "访谈对象：护士长"), "请先返回总览进入第 01 步，选择并确认本轮命题。");
  EXPECT_EQ(fields(1)["访谈对象"], "护士长");  // written all the same

  step(0)["chosen"] = "交接漏项";
  EXPECT_EQ(reply(1, "想了解什么：交接习惯"),
            "已为「护士长」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。");
  EXPECT_TRUE(step(1)["guideDraft"].is_object());
  EXPECT_EQ(step(1)["guideVersion"], 1);
  // A draft alone is not enough: `ready` waits for the separate confirmation of the guide.
  EXPECT_EQ(step(1)["ready"], false);

  // Column edits, also an empty one, raise the version.
  EXPECT_EQ(reply(1, "修改扩展问题："),
            "已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。");
  EXPECT_EQ(step(1)["guideDraft"]["扩展问题"], "");
  // The half-width colon works too. Outer blanks are trimmed while the line break inside stays,
  // because each line is one question.
  EXPECT_EQ(reply(1, "修改主要问题: 一\n二 "),
            "已更新主要问题（V3）。请核对两栏问题，满意后点击「确认访谈提纲」。");
  EXPECT_EQ(step(1)["guideDraft"]["主要问题"], "一\n二");
  // Without a model, anything else gets the help.
  const std::string help =
      "请指出要修改哪栏并提供新问题（如「修改扩展问题：……」），或直接点击「确认访谈提纲」。";
  EXPECT_EQ(reply(1, "再多一点"), help);
  EXPECT_EQ(step(1)["guideVersion"], 3);
}

TEST_F(StepMessage, GuideVersionsCountOnAndStopAtTheTop) {
  confirm_steps(1);
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Json before;
    Json after;
  };
  // An integer counts on by one, also from below zero, and the largest value stays put because
  // adding to it would overflow. Text, a fraction type, null and an unsigned number one above the
  // signed range are no usable version: they read as 1, so the edit yields 2.
  const Case cases[] = {
      {1, 2},
      {-3, -2},
      {kTop, kTop},
      {"5", 2},
      {2.0, 2},
      {nullptr, 2},
      {std::uint64_t{9223372036854775808ull}, 2},
  };
  for (const Case& c : cases) {
    // The draft must exist before a column edit is accepted. It is rewritten for each case so that
    // the version is all that differs.
    step(1)["guideDraft"] = {{"主要问题", "甲"}, {"扩展问题", "乙"}};
    step(1)["guideVersion"] = c.before;
    ASSERT_TRUE(send(1, "修改主要问题：新").ok());
    EXPECT_EQ(step(1)["guideVersion"], c.after) << c.before;
  }
  step(1).erase("guideVersion");
  ASSERT_TRUE(send(1, "修改主要问题：新").ok());
  EXPECT_EQ(step(1)["guideVersion"], 2);
}

TEST_F(StepMessage, TheModelRevisesTheGuideOrTheHelpAnswers) {
  confirm_steps(1);
  const Json guide = {{"主要问题", "甲"}, {"扩展问题", "乙"}};
  step(1)["guideDraft"] = guide;
  step(1)["guideVersion"] = 1;
  const std::string help =
      "请指出要修改哪栏并提供新问题（如「修改扩展问题：……」），或直接点击「确认访谈提纲」。";

  // Both columns come back blank, so there is no revision to store. The model's claim to have
  // changed something is discarded with them, and the help is shown instead.
  answer_with(compact({{"主要问题", " "}, {"扩展问题", ""}, {"reply", "改好了"}}));
  EXPECT_EQ(reply(1, "多问细节", true), help);
  EXPECT_EQ(step(1)["guideDraft"], guide);
  EXPECT_EQ(
      last_prompt(),
      "当前是第 02 步访谈提纲修订。\n当前主要问题：\n甲\n\n当前扩展问题：\n乙\n\n"
      "学生刚刚提出修订意见：「多问细节」\n"
      "请根据学生意见智能修订「主要问题」或「扩展问题」（每行一条问题，未要求改动的一栏保持原样），"
      "并用 1-2 句友好中文回复说明改动点。");
  // This temperature appears unrounded because 0.25 has an exact binary form, unlike the 0.4 of
  // the HMW request.
  expect_request(R"({"num_ctx":8192,"num_predict":600,"temperature":0.25})",
                 R"({"additionalProperties":false,"properties":{"reply":{"type":"string"},)"
                 R"("主要问题":{"type":"string"},"扩展问题":{"type":"string"}},)"
                 R"("required":["主要问题","扩展问题","reply"],"type":"object"})");

  // A column missing from the answer keeps its old text. The model's sentence is trimmed and the
  // new version number is appended to it.
  answer_with(compact({{"扩展问题", " 丙 "}, {"reply", " 加了追问。 "}}));
  Result<StepMessageResult> revised = send(1, "多问细节", true);
  ASSERT_TRUE(revised.ok());
  EXPECT_TRUE(revised->ai_powered);
  EXPECT_EQ(revised->reply, "加了追问。（已更新为 V2，核对满意后可点击「确认访谈提纲」）");
  EXPECT_EQ(step(1)["guideDraft"], (Json{{"主要问题", "甲"}, {"扩展问题", "丙"}}));

  // With a changed column but no sentence from the model, a fixed reply announces the version.
  answer_with(compact({{"主要问题", "丁"}}));
  EXPECT_EQ(reply(1, "改主要问题", true),
            "已按你的意见更新访谈提纲（V3）。请核对两栏问题，满意后点击「确认访谈提纲」。");

  answer_with(test::chat_reply("不是 JSON"));
  EXPECT_EQ(reply(1, "再改", true), help);
  EXPECT_EQ(last_note(1)["aiPowered"], false);

  // A guide that a hand-edited file holds as text takes no write and no call.
  const std::size_t calls_before = calls();
  step(1)["guideDraft"] = "旧提纲";
  EXPECT_EQ(reply(1, "修改主要问题：新", true), help);
  EXPECT_EQ(reply(1, "再改", true), help);
  EXPECT_EQ(step(1)["guideDraft"], "旧提纲");
  EXPECT_EQ(step(1)["guideVersion"], 3);
  EXPECT_EQ(calls(), calls_before);
}

TEST_F(StepMessage, DiscoveryCardCollection) {
  confirm_steps(3);
  step(1)["ready"] = true;
  // One of the two values is still missing. It is stored, yet the confirmation stays until the
  // card's content is complete.
  Result<StepMessageResult> missing = send(1, "一句原话：最怕交接漏项");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->reply, "请继续提交「当时情境：具体内容」。");
  EXPECT_EQ(missing->generate_discovery_card, false);
  EXPECT_EQ(step(1)["confirmed"], true);

  Result<StepMessageResult> filled = send(1, "当时情境：夜班交接");
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(
      filled->reply,
      "访谈原话与情境已齐备（还可上传现场照片）。右侧已生成人物发现卡（2-2），核对后请确认本步。");
  EXPECT_EQ(filled->generate_discovery_card, true);
  // The new card has to be checked again, so this step loses its confirmation and becomes
  // confirmable in the same move.
  EXPECT_EQ(step(1)["confirmed"], false);
  EXPECT_EQ(step(1)["canConfirm"], true);
  EXPECT_EQ(step(2)["confirmed"], true) << "nothing later is invalidated";
  EXPECT_EQ(
      filled->members(),
      (Json{{"aiPowered", false}, {"generateDiscoveryCard", true}, {"reply", filled->reply}}));

  // Puts the flags into the opposite state, so that the next message, which brings no value, shows
  // what it alone changes: `canConfirm` is set again while the confirmation survives.
  step(1)["confirmed"] = true;
  step(1)["canConfirm"] = false;
  EXPECT_EQ(reply(1, "好的"), "访谈材料已齐，可核对右侧人物发现卡并确认本步。");
  EXPECT_EQ(step(1)["confirmed"], true);
  EXPECT_EQ(step(1)["canConfirm"], true);
  EXPECT_EQ(step(1)["ready"], true);
}

TEST_F(StepMessage, LaterStepsReopenOnlyForNewValues) {
  confirm_steps(6);
  document["report"]["confirmed"] = true;
  fields(2) = {{"画像名称", "小林"}, {"核心需求", "安心"}, {"目标用户", "护士"},
               {"具体场景", "夜班"}, {"核心阻碍", "漏项"}, {"期望结果", "顺利"}};
  // Planted so that both outcomes show: a message without a field value must leave it, and one
  // with a new value must clear it.
  step(2)["ready"] = true;
  // Nothing extracted: only canConfirm.
  EXPECT_EQ(reply(2, "我们再看看"),
            "核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。");
  EXPECT_EQ(step(2)["confirmed"], true);
  EXPECT_EQ(step(2)["ready"], true);
  EXPECT_EQ(step(2)["canConfirm"], true);
  EXPECT_EQ(step(3)["confirmed"], true);

  // A changed value undermines what was built on it, so the step, the later steps and the report
  // all lose their confirmation. Step 1 behaves differently when its discovery card is filled.
  ASSERT_TRUE(send(2, "核心需求：少跑腿").ok());
  EXPECT_EQ(step(2)["confirmed"], false);
  EXPECT_EQ(step(2)["ready"], false);
  EXPECT_EQ(step(3)["confirmed"], false);
  EXPECT_EQ(document["report"]["confirmed"], false);
}

TEST_F(StepMessage, StepFiveRegeneratesItsGridAndKeepsReady) {
  confirm_steps(5);
  fields(5) = {{"测试目标", "看懂按钮"}, {"本轮改进", "放大按钮"}};
  EXPECT_EQ(reply(5, "现场反馈：用户说按钮太小"),
            "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 "
            "步生成项目报告。");
  // The message does two things at once. It reads as feedback and sets `ready`, and it also brings
  // a new field value, which on step 2 would clear that flag again.
  EXPECT_EQ(step(5)["ready"], true);  // set by the feedback flag, kept
  EXPECT_TRUE(step(5)["feedbackGrid"].is_object());
  // A message without any field value still rebuilds the grid, as long as the three fields are
  // filled.
  step(5)["feedbackGrid"] = nullptr;
  ASSERT_TRUE(send(5, "再看一遍").ok());
  EXPECT_TRUE(step(5)["feedbackGrid"].is_object());
  EXPECT_EQ(step(5)["ready"], true);
}

TEST_F(StepMessage, CompletionRepliesFollowTheModelsWords) {
  // The turn that fills the last field answers first; the drafts of steps 0,
  // 1 and 5 then fall back, so only the turn's words vary the reply.
  struct Case {
    std::uint64_t idx;
    bool ready;
    Json fields_before;
    std::string last_label;
    std::string reply_after_chat;
  };
  // Step 1 appears twice because `ready` decides which pair of fields it collects. Step 3 is
  // absent: it takes its messages through the idea phases.
  const Case cases[] = {
      {0,
       false,
       {{"目标用户", "护士"}, {"具体场景", "夜班"}},
       "遇到的问题",
       "✓ 三项核心信息已齐备，我已为你们生成 3 "
       "个不同研究角度的候选命题，请比较后点选一个作为本轮命题。"},
      {1,
       false,
       {{"访谈对象", "护士长"}},
       "想了解什么",
       "✓ 已为「护士长」拟好两栏访谈提纲草稿，核对满意后点击「确认访谈提纲」。"},
      {1,
       true,
       {{"一句原话", "怕漏项"}},
       "当时情境",
       "✓ 访谈原话与情境已齐备，右侧已生成人物发现卡（2-2），核对后请确认本步。"},
      {2,
       false,
       {{"画像名称", "小林"},
        {"核心需求", "安心"},
        {"目标用户", "护士"},
        {"具体场景", "夜班"},
        {"核心阻碍", "漏项"}},
       "期望结果",
       "✓ 核心字段已齐备，请先选择用户画像侧重点，再发送「HMW 原稿：……」。"},
      {4,
       false,
       {{"原型用途", "演示"}},
       "展示图说明",
       "✓ 原型用途与展示图说明已齐备，请在下方选择原型类型，或点击用本地 SD 1.5 + LCM "
       "生成原型主图。"},
      {5,
       false,
       {{"测试目标", "看懂"}, {"现场反馈", "太小"}},
       "本轮改进",
       "✓ 已汇总现场反馈并整理四格表与迭代记录卡，核对后请点击「确认本步成果」。"},
  };
  // This error stands for every request that has no answer queued. The turn takes the one queued
  // for each case below, so a generator that asks afterwards meets the error.
  answer_with(test::chat_error_reply("model not found"));
  for (const Case& c : cases) {
    document = new_workshop_document("消息测试", "蓝队", "");
    confirm_steps(c.idx);
    // Step 1 refuses to draft its guide without a chosen topic; the other cases are not affected
    // by it.
    step(0)["chosen"] = "交接漏项";
    step(c.idx)["ready"] = c.ready;
    fields(c.idx) = c.fields_before;
    answer_next(compact({{"fields", {{c.last_label, "值"}}}, {"reply", " 好的。 "}}));
    const Result<StepMessageResult> result = send(c.idx, "我们补上最后一项", true);
    ASSERT_TRUE(result.ok()) << c.idx;
    EXPECT_EQ(result->reply, "好的。\n\n" + c.reply_after_chat) << c.idx;
    EXPECT_TRUE(result->ai_powered) << c.idx;
    EXPECT_EQ(fields(c.idx)[c.last_label], "值");
    // The note must hold the joined text, the model's words and the completion sentence, exactly
    // as it was returned.
    EXPECT_EQ(last_note(c.idx)["reply"], result->reply);
  }

  // The discovery card already complete: the model's words alone.
  step(1)["ready"] = true;
  // The loop's last document is still in use, with steps 0 to 4 confirmed, so step 1 is open. Both
  // card fields are filled beforehand, so this message completes nothing.
  fields(1) = {{"一句原话", "怕漏项"}, {"当时情境", "夜班"}};
  answer_next(compact({{"fields", Json::object()}, {"reply", "继续加油。"}}));
  EXPECT_EQ(reply(1, "还有吗", true), "继续加油。");
}

TEST_F(StepMessage, ADraftWrittenByTheModelMakesTheAnswerAiPowered) {
  // "确认" asks no turn, so only the generator can bring the model in.
  fields(0) = {{"目标用户", "护士"}, {"具体场景", "夜班"}, {"遇到的问题", "漏项"}};
  answer_with(compact({{"candidates", {"一？", "二？", "三？"}}}));
  Result<StepMessageResult> candidates = send(0, "确认", true);
  ASSERT_TRUE(candidates.ok());
  EXPECT_EQ(
      candidates->reply,
      "本地模型已结合小组材料给出 3 个不同研究角度的候选命题。请比较后点选一个作为本轮命题。");
  EXPECT_TRUE(candidates->ai_powered);
  EXPECT_EQ(step(0)["candidates"], (Json{"一？", "二？", "三？"}));
  EXPECT_EQ(last_note(0)["aiPowered"], true);

  confirm_steps(5);
  fields(5) = {{"测试目标", "看懂"}, {"现场反馈", "按钮太小"}, {"本轮改进", "放大"}};
  const Json grid = {{"negative", "乙"}, {"newIdea", "丁"}, {"positive", "甲"}, {"question", "丙"}};
  answer_with(compact(grid));
  Result<StepMessageResult> feedback = send(5, "确认", true);
  ASSERT_TRUE(feedback.ok());
  // This sentence is the same whether the grid came from the model or was made locally. Just the
  // flag and the grid's content tell the two apart.
  EXPECT_EQ(feedback->reply,
            "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 "
            "步生成项目报告。");
  EXPECT_TRUE(feedback->ai_powered);
  EXPECT_EQ(step(5)["feedbackGrid"], grid);
}

// ---- idea phases

TEST_F(StepMessage, IdeaPhasesTakeTheMessageAsTheirContent) {
  confirm_steps(6);  // a confirmed step 3 still takes messages
  const std::string sketched =
      "已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。";
  struct Case {
    std::string phase_before;
    std::string message;
    std::string phase_after;
    std::string reply;
  };
  // The first sketch moves `start` to `sketch`, and sketches and variants may then repeat without
  // a phase change. Usage leads to `test`, and `test` to `ready`. A prefix counts only with a
  // colon, so the third message is stored whole, label included.
  const Case cases[] = {
      {"start", "速写点子： 扫码交接 ", "sketch", sketched},
      {"sketch", "速写点子:语音交接", "sketch", sketched},
      {"sketch", "速写点子 白板", "sketch", sketched},
      {"scamper", "改造点子：合并表单", "scamper",
       "已记录「S · 替换」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。"},
      {"usage", "使用过程：交班前扫码", "test",
       "已记录使用过程。请再提交一个「最想验证什么」，说明原型要验证的核心问题。"},
      {"test", "是否更快", "ready",
       "资料齐备。确认后，右侧会输出点子描述单（4-1），并解锁第 05 步「制作原型」。"},
  };
  // Without a stored method the variant has to fall back to the first SCAMPER dimension, which the
  // reply and the saved variant both name.
  step(3)["ideas"].erase("method");
  for (const Case& c : cases) {
    // Each case sets its own starting phase, so a wrong transition in one does not upset the next,
    // while the sketches keep adding up for the check after the loop.
    step(3)["ideas"]["phase"] = c.phase_before;
    EXPECT_EQ(reply(3, c.message), c.reply) << c.message;
    EXPECT_EQ(step(3)["ideas"]["phase"], c.phase_after);
    EXPECT_EQ(last_note(3)["value"], trim(c.message));
  }
  EXPECT_EQ(step(3)["ideas"]["sketches"], (Json{"扫码交接", "语音交接", "速写点子 白板"}));
  EXPECT_EQ(step(3)["ideas"]["variants"], (Json{{{"detail", "合并表单"}, {"method", "S · 替换"}}}));
  EXPECT_EQ(fields(3), (Json{{"使用过程", "交班前扫码"}, {"最想验证什么", "是否更快"}}));
  // Reaching the end of the phases makes the step confirmable. It neither withdraws the existing
  // confirmation nor sets `ready`.
  EXPECT_EQ(step(3)["canConfirm"], true);
  EXPECT_EQ(step(3)["confirmed"], true);
  EXPECT_EQ(step(3)["ready"], false);

  // Ready, or a phase nobody knows: the hint, and no note.
  const std::size_t notes = step(3)["notes"].size();
  for (const char* phase : {"ready", "vote", ""}) {
    step(3)["ideas"]["phase"] = phase;
    EXPECT_EQ(reply(3, "还有一个"), "请先在下方卡片中点击选择方案或投票操作。");
  }
  EXPECT_EQ(step(3)["notes"].size(), notes);
}

TEST_F(StepMessage, IdeaPhaseErrorsAndHandEditedIdeas) {
  const Result<StepMessageResult> bare = send(3, "速写点子：", false);
  // The gate comes first.
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "请先完成并确认第 03 步，再进入当前步骤。");
  confirm_steps(3);
  // A prefix with nothing but blanks behind it is an error here, unlike on steps 0 and 1, where
  // such a message goes on to field collection.
  for (const char* message : {"速写点子：", "速写点子: \u3000"}) {
    const Result<StepMessageResult> empty = send(3, message);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "请输入具体内容。");
  }
  // The "start" phase reads as the sketch phase; a list that is no array
  // stores nothing.
  step(3)["ideas"] = {{"phase", 7}, {"sketches", "旧"}};
  // The acknowledgement comes and the phase moves on although the sketch is not stored.
  // Overwriting the text with a list would destroy what the file held.
  EXPECT_TRUE(reply(3, "点子").starts_with("已记录这一项速写点子。"));
  EXPECT_EQ(step(3)["ideas"], (Json{{"phase", "sketch"}, {"sketches", "旧"}}));
  // Missing or null ideas are made as a new workshop has them.
  for (const bool null_ideas : {true, false}) {
    step(3).erase("ideas");
    if (null_ideas) step(3)["ideas"] = nullptr;
    // Null and absent must behave alike: both get a full set of ideas before the sketch is added,
    // or there would be no list to add it to.
    ASSERT_TRUE(send(3, "点子").ok());
    EXPECT_EQ(step(3)["ideas"]["sketches"], (Json{"点子"}));
    EXPECT_EQ(step(3)["ideas"]["phase"], "sketch");
  }
  // Ideas of another kind are left as they are.
  step(3)["ideas"] = "坏掉了";
  EXPECT_TRUE(reply(3, "点子").starts_with("已记录这一项速写点子。"));
  EXPECT_EQ(step(3)["ideas"], "坏掉了");
}

TEST_F(StepMessage, IdeaPhasesTakeTheModelsCommentWhenItSaysSomething) {
  confirm_steps(3);
  // Blanks alone are no comment, so the local sentence stays the reply and the flag stays false.
  answer_with(test::chat_reply(" \u3000 "));
  Result<StepMessageResult> silent = send(3, "速写点子：扫码", true);
  ASSERT_TRUE(silent.ok());
  EXPECT_FALSE(silent->ai_powered);
  // The prompt quotes the content without its prefix and includes the local reply, so that the
  // model's comment can lead to the same next action.
  EXPECT_EQ(
      last_prompt(),
      "当前环节：第 04 步 创意发散（阶段：速写点子）。\n学生刚刚提交：「扫码」\n"
      "系统状态提示：已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER "
      "改造起点。\n请用 2 句亲切、敏锐的中文回应并点评这个点子的亮点，同时自然衔接下一步操作。");
  expect_request(R"({"num_ctx":8192,"num_predict":160,"temperature":0.3499999940395355})", "");

  answer_with(test::chat_reply(" 好点子！ "));
  // The phase is already `sketch` from the message before. The comment, once trimmed, replaces the
  // local sentence entirely and is not joined to it as in field collection.
  Result<StepMessageResult> comment = send(3, "语音", true);
  ASSERT_TRUE(comment.ok());
  EXPECT_TRUE(comment->ai_powered);
  EXPECT_EQ(comment->reply, "好点子！");
  EXPECT_EQ(last_note(3)["reply"], "好点子！");
  EXPECT_EQ(last_note(3)["aiPowered"], true);
}

}  // namespace
}  // namespace ondrel
