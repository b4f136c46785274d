// The actions of step 0 (the problem statement) and step 1 (the interview).

#include "step_engine/interview_quotes.hpp"
#include "step_engine/step_action_fixture.hpp"
#include "workflow/problem_candidates.hpp"

namespace ondrel {
namespace {

using test::compact;

// Checks how a problem statement is chosen in step 0 and how interview material is gathered in
// step 1. Choosing a topic writes the choice, its field and the flags together, and choosing again
// while confirmed withdraws the later steps. In step 1 the guide, the recording, the quote and the
// situation fill the step bit by bit, and canConfirm follows from the stored quote and situation.
// Successful calls are checked by the document they leave, refused ones by their message.
constexpr std::string_view kTopicReply =
    "已确认本轮命题，右侧已生成问题方向卡（1-1），并解锁第 02 步「共情用户」。";

class ProblemActions : public test::StepActionTest {
 protected:
  // Three different texts, so the stored topic tells which index was really used.
  void set_candidates() { step(0)["candidates"] = {"甲命题", "乙命题", "丙命题"}; }
};

TEST_F(ProblemActions, ChoosingATopicByItsIndex) {
  struct Case {
    Json index;
    std::string topic;
    std::string position;
  } cases[] = {
      {2, "丙命题", "3"},   {0, "甲命题", "1"},   {-1, "甲命题", "1"},
      {1.5, "甲命题", "1"}, {"2", "甲命题", "1"}, {nullptr, "甲命题", "1"},
  };
  // A whole number from 0 up picks its entry; -1, 1.5, "2" and a missing index fall back to the
  // first. The note counts from one, so index 2 is reported as "3".
  for (const Case& c : cases) {
    set_candidates();
    step(0)["notes"] = Json::array();
    Json body = {{"index", c.index}};
    // Null in the table stands for a body with no index at all; null itself is not sent.
    if (c.index.is_null()) body = Json::object();
    expect_done(choose_topic, 0, body);
    EXPECT_EQ(step(0)["chosen"], c.topic) << compact(body);
    EXPECT_EQ(fields(0)["本轮命题"], c.topic);
    EXPECT_EQ(step(0)["ready"], true);
    EXPECT_EQ(step(0)["confirmed"], true);
    EXPECT_EQ(step(0)["needsReview"], false);
    EXPECT_EQ(last_note(0), note("选用命题 " + c.position, kTopicReply, false));
  }
}

TEST_F(ProblemActions, ATopicMustBeATextAtTheIndex) {
  // Three entries make 2 the last valid index, so 3 is refused here and accepted further down once
  // a fourth entry exists.
  set_candidates();
  expect_refused(choose_topic, 0, {{"index", 3}}, "候选命题不存在");
  // A number above the signed range is refused like any index past the end. It does not fall back
  // to the first entry the way -1 does.
  expect_refused(choose_topic, 0, {{"index", 18446744073709551615ull}}, "候选命题不存在");
  step(0)["candidates"] = {"甲", "乙", "丙", ""};
  expect_done(choose_topic, 0, {{"index", 3}});  // a fourth, empty, entry counts
  EXPECT_EQ(step(0)["chosen"], "");
  // Being in range is not enough: the entry must be a text. A number is refused, while the empty
  // text above was accepted.
  step(0)["candidates"] = {1, nullptr};
  expect_refused(choose_topic, 0, {{"index", 0}}, "候选命题不存在");
  step(0)["candidates"] = nullptr;
  expect_refused(choose_topic, 0, {}, "候选命题不存在");
}

TEST_F(ProblemActions, ChoosingAgainWhileConfirmedInvalidatesTheLaterSteps) {
  set_candidates();
  // The later steps are confirmed by hand so that a withdrawal can be seen. The first choice finds
  // step 0 unconfirmed and leaves them alone; the second finds it confirmed and resets steps 1 to
  // 5.
  for (std::size_t k = 1; k < 6; ++k) step(k)["confirmed"] = true;
  expect_done(choose_topic, 0, {{"index", 1}});  // a first confirmation
  for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(step(k)["confirmed"], true) << k;
  expect_done(choose_topic, 0, {{"index", 2}});
  for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(step(k)["confirmed"], false) << k;
  EXPECT_EQ(step(0)["confirmed"], true);
}

TEST_F(ProblemActions, RechoosingKeepsTheTopicFieldAndTheLaterSteps) {
  set_candidates();
  expect_done(choose_topic, 0, {{"index", 1}});
  step(1)["confirmed"] = true;
  // A copy, not a reference, so that the comparison at the end sees any change made to step 1 in
  // between.
  const Json later = document["steps"][1];
  expect_done(rechoose_topic, 0);
  EXPECT_EQ(step(0)["chosen"], nullptr);
  EXPECT_EQ(step(0)["ready"], false);
  EXPECT_EQ(step(0)["confirmed"], false);
  // The field keeps the old topic while "chosen" is null, so the two disagree until a topic is
  // chosen again. Code that needs to know whether a topic is chosen cannot go by the field.
  EXPECT_EQ(fields(0)["本轮命题"], "乙命题");
  EXPECT_EQ(step(0)["candidates"].size(), 3u);
  // The single note comes from the earlier choice; going back writes none.
  EXPECT_EQ(notes(0).size(), 1u);
  EXPECT_EQ(step(1), later);
}

TEST_F(ProblemActions, RegeneratingWithoutAModelUsesTheTemplates) {
  fields(0) = {{"目标用户", "护士"}, {"具体场景", "交班"}, {"遇到的问题", "遗漏"}};
  step(0)["chosen"] = "旧命题";
  expect_done(regenerate_candidates, 0);
  EXPECT_EQ(calls(), 0u);
  // The expected list comes from the generator itself with a blank engine, run on the same fields,
  // so the template wording is not repeated here.
  EXPECT_EQ(step(0)["candidates"],
            Json(generate_problem_candidates(fields(0), blank_engine()).content));
  // New candidates do not clear the choice, so "chosen" may hold a text that is no longer in the
  // list.
  EXPECT_EQ(step(0)["chosen"], "旧命题");
  EXPECT_EQ(
      last_note(0),
      note("重新生成候选命题",
           "已根据当前信息重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。", false));
  // A step without fields asks with empty texts.
  step(0).erase("fields");
  expect_done(regenerate_candidates, 0);
  EXPECT_EQ(step(0)["candidates"][0], "在时，如何应对「」？");
}

TEST_F(ProblemActions, RegeneratingWithAModelTakesItsStatements) {
  fields(0) = {{"目标用户", "护士"}};
  // Four statements are offered and the first three are kept.
  answer_with(compact({{"candidates", {"一？", "二？", "三？", "四？"}}}));
  expect_done(regenerate_candidates, 0, {}, engine());
  EXPECT_EQ(calls(), 1u);
  EXPECT_NE(last_prompt().find("- 目标用户：护士"), std::string::npos);
  EXPECT_EQ(step(0)["candidates"], (Json{"一？", "二？", "三？"}));
  EXPECT_EQ(last_note(0),
            note("重新生成候选命题",
                 "已由本地模型重新生成 3 个候选命题，请从下方重新挑选或继续补充自拟命题。", true));
  // A short answer gives the templates and the template reply.
  answer_with(compact({{"candidates", {"一？"}}}));
  expect_done(regenerate_candidates, 0, {}, engine());
  EXPECT_EQ(last_note(0)["aiPowered"], false);
  // The single statement from the model is dropped rather than topped up with templates. Only the
  // target user is known, so the places for the scene and the problem stay empty in the sentence.
  EXPECT_EQ(step(0)["candidates"][0], "护士在时，如何应对「」？");
}

// ---- step 1

constexpr std::string_view kGuideReply =
    "右侧已生成访谈提纲（2-1）。现在可以开启现场访谈录音并提交，再点选受访者引言并补充情境描述。";

TEST_F(ProblemActions, ConfirmingTheGuideCopiesItIntoTheFields) {
  expect_refused(confirm_guide, 1, {}, "尚未生成访谈提纲草稿");  // null in a new workshop
  step(1).erase("guideDraft");
  expect_refused(confirm_guide, 1, {}, "尚未生成访谈提纲草稿");

  step(1)["guideDraft"] = {{"主要问题", "问一\n问二"}, {"扩展问题", "追问"}};
  // One key that the draft also has and one that it lacks: the merge must overwrite the first and
  // keep the second.
  fields(1) = {{"主要问题", "旧"}, {"访谈对象", "护士"}};
  expect_done(confirm_guide, 1);
  EXPECT_EQ(fields(1),
            (Json{{"主要问题", "问一\n问二"}, {"扩展问题", "追问"}, {"访谈对象", "护士"}}));
  EXPECT_EQ(step(1)["ready"], true);
  // Confirming the guide readies the step but does not make it confirmable; that takes a quote and
  // a situation.
  EXPECT_EQ(step(1)["canConfirm"], false);
  EXPECT_EQ(last_note(1), note("确认访谈提纲 V0", kGuideReply, false));  // a new workshop's 0

  struct Case {
    Json version;
    std::string label;
  } cases[] = {{2, "V2"}, {-3, "V-3"}, {nullptr, "V1"}, {2.0, "V1"}, {"2", "V1"}};
  // An integer version is shown as stored, even -3. Null, 2.0 and "2" are not integers and read as
  // 1, and so does a missing version below.
  for (const Case& c : cases) {
    step(1)["guideVersion"] = c.version;
    expect_done(confirm_guide, 1);
    EXPECT_EQ(last_note(1)["value"], "确认访谈提纲 " + c.label) << compact(c.version);
  }
  step(1).erase("guideVersion");
  expect_done(confirm_guide, 1);
  EXPECT_EQ(last_note(1)["value"], "确认访谈提纲 V1");

  // A draft of another kind copies nothing but the step is ready.
  step(1)["guideDraft"] = "草稿";
  step(1)["ready"] = false;
  // Copied after the earlier merges, so an equal result means the text draft added, changed and
  // removed nothing.
  const Json before = fields(1);
  expect_done(confirm_guide, 1);
  EXPECT_EQ(fields(1), before);
  EXPECT_EQ(step(1)["ready"], true);
}

TEST_F(ProblemActions, ARecordingGivesQuotesFromItsSentences) {
  // The blank check covers the ideographic space U+3000 as well as the plain space and the line
  // break. A transcript that is no text gets the same refusal as a blank one.
  expect_refused(submit_interview_recording, 1, {{"transcript", " \u3000\n"}},
                 "访谈录音记录不能为空");
  expect_refused(submit_interview_recording, 1, {{"transcript", 7}}, "访谈录音记录不能为空");

  const std::string transcript = "我们每天交班都要花很长时间核对记录。偶尔会漏掉信息！好的";
  fields(1)["一句原话"] = "旧引言";
  expect_done(submit_interview_recording, 1, {{"transcript", "  " + transcript + "\n"}});
  EXPECT_EQ(step(1)["interviewTranscript"], transcript);
  // The transcript is split at 。 and ！, which are dropped from the quotes. Of the three pieces the
  // first two become quotes and the short "好的" does not, so the note below counts 2.
  EXPECT_EQ(step(1)["interviewQuotes"],
            (Json{"我们每天交班都要花很长时间核对记录", "偶尔会漏掉信息"}));
  // A new recording replaces the quotes on offer but not the quote already chosen.
  EXPECT_EQ(fields(1)["一句原话"], "旧引言");
  EXPECT_EQ(last_note(1),
            note("提交访谈录音记录",
                 "已从访谈记录中提炼出 2 条代表性受访者原话。请在下方点选最打动你的一句引言，"
                 "再补充当时情境描述。",
                 false));
}

TEST_F(ProblemActions, ARecordingAsksTheModelWithTheTopicAndInterviewee) {
  step(0)["chosen"] = "如何交班？";
  // The blanks around the name are there on purpose: the prompt check below expects them
  // unchanged, because the field goes into the prompt as stored.
  fields(1)["访谈对象"] = " 护士长 ";
  // An old quote is put in first to show that the new list replaces it and is not appended to it.
  step(1)["interviewQuotes"] = {"旧"};
  answer_with(compact({{"quotes", {"一", "二", "三"}}}));
  expect_done(submit_interview_recording, 1, {{"transcript", "访谈内容"}}, engine());
  EXPECT_EQ(step(1)["interviewQuotes"], (Json{"一", "二", "三"}));
  EXPECT_EQ(last_note(1)["aiPowered"], true);
  EXPECT_NE(last_note(1)["reply"].get<std::string>().find("提炼出 3 条"), std::string::npos);
  EXPECT_NE(
      last_prompt().find("- 本轮命题：如何交班？\n- 受访对象： 护士长 \n- 访谈记录：访谈内容"),
      std::string::npos);
}

TEST_F(ProblemActions, AQuoteAndItsSituationMakeTheStepConfirmable) {
  expect_refused(select_interview_quote, 1, {{"quote", "  "}}, "请选择一句有效的受访者引言");
  // The quote need not be one of the offered quotes; a trimmed text that is not empty is enough.
  expect_done(select_interview_quote, 1, {{"quote", " 不在列表里的话 "}});
  EXPECT_EQ(fields(1)["一句原话"], "不在列表里的话");
  EXPECT_EQ(step(1)["canConfirm"], false);  // no situation yet
  EXPECT_EQ(
      last_note(1),
      note("选用受访者引言：「不在列表里的话」",
           "已将该引言填入右侧人物发现卡（2-2）。请继续补充或核对「当时情境」与现场照片。", false));

  const std::string_view reply =
      "右侧人物发现卡（2-2）已实时更新！核对无误后可点击「确认本步成果」。";
  expect_done(submit_discovery_description, 1, {{"behavior", " 翻本子 "}});
  EXPECT_EQ(fields(1)["观察到的行为"], "翻本子");
  // A missing situation is skipped, not stored as an empty text, so the key does not appear at
  // all.
  EXPECT_FALSE(fields(1).contains("当时情境"));
  EXPECT_EQ(step(1)["canConfirm"], false);
  // The number is no text, so the stored behaviour stays. The situation joins the quote chosen
  // earlier, and the two together make the step confirmable.
  expect_done(submit_discovery_description, 1, {{"scene", "交班时"}, {"behavior", 3}});
  EXPECT_EQ(fields(1)["当时情境"], "交班时");
  EXPECT_EQ(fields(1)["观察到的行为"], "翻本子");
  EXPECT_EQ(step(1)["canConfirm"], true);
  // Empty values change nothing but still write the note.
  const std::size_t count = notes(1).size();
  expect_done(submit_discovery_description, 1);
  EXPECT_EQ(notes(1).size(), count + 1);
  EXPECT_EQ(last_note(1), note("更新当时情境与行为描述", reply, false));

  // Choosing a quote recomputes from the stored situation.
  fields(1)["当时情境"] = "";
  expect_done(select_interview_quote, 1, {{"quote", "另一句"}});
  EXPECT_EQ(step(1)["canConfirm"], false);
}

TEST_F(ProblemActions, ThePhotoIsKeptAsSent) {
  // The blanks around the data survive, unlike in the text actions. A body without the photo
  // stores an empty text, which clears the earlier one.
  expect_done(upload_discovery_photo, 1, {{"dataUrl", " data:image/png;base64,AAA "}});
  EXPECT_EQ(step(1)["discoveryPhoto"], " data:image/png;base64,AAA ");
  expect_done(upload_discovery_photo, 1);
  EXPECT_EQ(step(1)["discoveryPhoto"], "");
  EXPECT_TRUE(notes(1).empty());
}

TEST_F(ProblemActions, NotesAreSkippedWhenTheListIsNotAnArray) {
  set_candidates();
  // Notes that are no array cost the action its note and nothing else: the topic is still stored
  // and the call still succeeds.
  step(0)["notes"] = "不是数组";
  expect_done(choose_topic, 0, {{"index", 0}});
  EXPECT_EQ(step(0)["notes"], "不是数组");
  EXPECT_EQ(step(0)["chosen"], "甲命题");
  // Fields that are missing are made; fields of another kind are left alone.
  step(1).erase("fields");
  expect_done(select_interview_quote, 1, {{"quote", "一句"}});
  EXPECT_EQ(fields(1), (Json{{"一句原话", "一句"}}));
  // With an array in place of the fields the quote has nowhere to go, and the action still reports
  // success without storing it.
  fields(1) = Json::array();
  expect_done(select_interview_quote, 1, {{"quote", "一句"}});
  EXPECT_EQ(fields(1), Json::array());
}

}  // namespace
}  // namespace ondrel
