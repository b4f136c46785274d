// The actions of step 2 (persona and HMW) and step 3 (ideas).

#include <limits>

#include "step_engine/step_action_fixture.hpp"
#include "workflow/persona_card.hpp"
#include "workflow/problem_candidates.hpp"

namespace ondrel {
namespace {

using test::compact;

// Drives the persona, HMW and idea actions straight against a workshop document and checks what
// they leave behind: stored values, flags and the last note. A test shapes the document through
// step(), fields() and ideas(), may prepare a model answer with answer_with(), runs an action
// through expect_done() and reads the same document back. Where engine() is passed the prepared
// answer is expected in the result; where it is not, the fixed texts are. State carries over
// between the calls of one test, so their order matters.
constexpr std::string_view kPersonaReply =
    "已生成 A1 横版用户画像卡（3-1）。请继续核对字段并发送「HMW 原稿：……」。";
// The two ends of the signed 64-bit range, used to push vote sums past both limits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

class IdeaActions : public test::StepActionTest {
 protected:
  // Returns a reference into the document, so a test can prepare the state as well as read it.
  // Indexing a mutable JSON object adds a missing key as null, so even a bare read here can create
  // "ideas".
  Json& ideas() { return step(3)["ideas"]; }
};

TEST_F(IdeaActions, APersonaFocusStoresTheFallbackCardWithoutAModel) {
  fields(0) = {{"目标用户", "护士"}};
  step(2)["hmwChoice"] = "保留";
  // Generated before the action runs, because the action writes into the document the card is made
  // from. It uses the bare focus, so an equal result also shows that " 交班 " is trimmed first.
  const Json expected = generate_persona_card("交班", document, blank_engine()).content;
  expect_done(choose_persona_focus, 2, {{"focus", " 交班 "}});
  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(step(2)["personaChosen"], "交班");
  EXPECT_EQ(step(2)["personaDetails"], expected);
  EXPECT_EQ(step(2)["hmwChoice"], "保留");
  // A persona and an HMW are both stored by now, yet the step is not ready: choosing the focus
  // does not raise the flag, choosing the HMW does.
  EXPECT_EQ(step(2)["ready"], false);
  EXPECT_EQ(last_note(2), note("确认画像侧重点 · 交班", kPersonaReply, false));
}

TEST_F(IdeaActions, APersonaFocusTakesTheModelsCard) {
  const Json card = {{"职位", "护士"}, {"用户描述", {"一", "二", "三"}}};
  answer_with(compact(card));
  expect_done(choose_persona_focus, 2, {}, engine());
  EXPECT_EQ(calls(), 1u);
  // A body without a focus stores an empty text, not null. The difference matters to choose_hmw,
  // which takes null as no persona but "" as a chosen one.
  EXPECT_EQ(step(2)["personaChosen"], "");
  EXPECT_EQ(step(2)["personaDetails"], card);
  EXPECT_EQ(last_note(2), note("确认画像侧重点 · ", kPersonaReply, true));

  // A failing model does not fail the action. The fallback card replaces the model's earlier card,
  // and the note is no longer marked as AI made.
  answer_with(test::chat_error_reply("boom"));
  expect_done(choose_persona_focus, 2, {{"focus", "x"}}, engine());
  EXPECT_EQ(last_note(2)["aiPowered"], false);
  EXPECT_NE(step(2)["personaDetails"], card);
}

TEST_F(IdeaActions, AnHmwNeedsAChosenPersonaToReadyTheStep) {
  // Builds the expected note from the trimmed text. The reply has the same wording whether or not
  // the step became ready, so only the flags tell the cases apart.
  const auto hmw_note = [](const std::string& text) {
    return note("选定本轮 HMW：" + text,
                "已定稿本轮 HMW：「" + text +
                    "」。右侧已同步 HMW 卡（3-2），核对无误后点击「确认本步成果」解锁第 04 "
                    "步创意发散！",
                false);
  };
  // No persona chosen yet (null in a new workshop).
  expect_done(choose_hmw, 2, {{"text", " 我们如何让交班更快？ "}});
  EXPECT_EQ(step(2)["hmwChoice"], "我们如何让交班更快？");
  EXPECT_EQ(step(2)["ready"], false);
  EXPECT_EQ(step(2)["canConfirm"], false);
  EXPECT_EQ(last_note(2), hmw_note("我们如何让交班更快？"));

  // An empty focus is a chosen persona; an empty HMW is stored but readies nothing.
  expect_done(choose_persona_focus, 2, {{"focus", ""}});
  expect_done(choose_hmw, 2, {{"text", "  "}});
  EXPECT_EQ(step(2)["hmwChoice"], "");
  EXPECT_EQ(step(2)["ready"], false);
  EXPECT_EQ(last_note(2), hmw_note(""));
  expect_done(choose_hmw, 2, {{"text", "如何？"}});
  EXPECT_EQ(step(2)["ready"], true);
  EXPECT_EQ(step(2)["canConfirm"], true);
  // The flags are only ever set here.
  expect_done(choose_hmw, 2, {{"text", ""}});
  EXPECT_EQ(step(2)["ready"], true);
  EXPECT_EQ(step(2)["canConfirm"], true);
}

// The phase is neither trimmed nor checked against a list of known phases. A value that is no
// text, or a missing one, becomes "start", while an empty text is kept as it is.
TEST_F(IdeaActions, ThePhaseIsTakenAsSent) {
  struct Case {
    Json body;
    std::string phase;
  } cases[] = {{{{"phase", "sketch"}}, "sketch"},
               {{{"phase", " 随意 "}}, " 随意 "},
               {{{"phase", ""}}, ""},
               {{{"phase", 7}}, "start"},
               {Json::object(), "start"}};
  for (const Case& c : cases) {
    expect_done(ideas_phase, 3, c.body);
    EXPECT_EQ(ideas()["phase"], c.phase) << compact(c.body);
  }
  EXPECT_TRUE(notes(3).empty());
}

TEST_F(IdeaActions, ASeedAsksAlongTheStoredMethod) {
  // With no method stored the question falls back to "S · 替换", but that default is not written
  // into the document, as the last check of this block shows.
  ideas().erase("method");
  expect_done(ideas_seed, 3, {{"seed", " 电子交班板 "}});
  EXPECT_EQ(ideas()["seed"], "电子交班板");
  EXPECT_EQ(ideas()["phase"], "scamper");
  EXPECT_EQ(ideas()["scamperQuestion"], "S · 替换：可以换掉哪一个人、工具或环节？");
  EXPECT_FALSE(ideas().contains("method"));

  ideas()["method"] = "C · 组合";
  step(2)["hmwChoice"] = "如何交班？";
  answer_with(" 能否和语音结合？ ");
  expect_done(ideas_seed, 3, {{"seed", "交班板"}}, engine());
  EXPECT_EQ(ideas()["scamperQuestion"], "能否和语音结合？");
  // The whole prompt is compared. It joins the HMW stored in step 2, the seed from this call and
  // the stored method with its hint, so a change to the wording of any of them shows up here.
  EXPECT_EQ(last_prompt(),
            "本轮 HMW：如何交班？\n当前改造起点点子：「交班板」\n"
            "所选 SCAMPER 维度：C · 组合（思路：可以把哪两种做法合在一起？）\n"
            "请针对这个点子只提出 1 个具体、有启发性的追问（30-60 字）。");
  EXPECT_TRUE(notes(3).empty());
}

TEST_F(IdeaActions, AMethodKeepsThePhaseAndSeed) {
  ideas()["phase"] = "sketch";
  ideas()["seed"] = "交班板";
  // Choosing a method rewrites the method and its question and nothing else in the ideas checked
  // here. A seed, by contrast, also moves the phase to "scamper".
  expect_done(ideas_scamper_method, 3, {{"method", "E · 去除"}});
  EXPECT_EQ(ideas()["method"], "E · 去除");
  EXPECT_EQ(ideas()["scamperQuestion"], "E · 去除：去掉哪一步或限制，用户仍能完成任务？");
  EXPECT_EQ(ideas()["phase"], "sketch");
  EXPECT_EQ(ideas()["seed"], "交班板");
  // A method that is no text becomes the default "S · 替换". An unknown text such as "自创" is
  // accepted and gets a general question with its own name in front.
  expect_done(ideas_scamper_method, 3, {{"method", 1}});
  EXPECT_EQ(ideas()["method"], "S · 替换");
  expect_done(ideas_scamper_method, 3, {{"method", "自创"}});
  EXPECT_EQ(ideas()["scamperQuestion"], "自创：可以从这个角度怎么改造当前点子？");

  answer_with("去掉纸质记录会怎样？");
  expect_done(ideas_scamper_method, 3, {{"method", "E · 去除"}}, engine());
  EXPECT_EQ(ideas()["scamperQuestion"], "去掉纸质记录会怎样？");
}

TEST_F(IdeaActions, IdeasMissingAreMadeAndOfAnotherKindAreLeftAlone) {
  step(3).erase("ideas");
  expect_done(ideas_seed, 3, {{"seed", "点子"}});
  // Missing ideas start from the full default state, so the expected value is that state plus the
  // three keys a seed sets.
  Json expected = new_ideas_state();
  expected["seed"] = "点子";
  expected["phase"] = "scamper";
  expected["scamperQuestion"] = "S · 替换：可以换掉哪一个人、工具或环节？";
  EXPECT_EQ(ideas(), expected);
  ideas() = "手改的";
  // All five actions still report success when "ideas" is a text, and leave it untouched. The
  // winner's field lies outside "ideas", so it is written all the same.
  for (const StepActionFunction action :
       {ideas_phase, ideas_seed, ideas_scamper_method, ideas_vote, ideas_select_winner}) {
    expect_done(action, 3, {{"text", "点子"}});
    EXPECT_EQ(ideas(), "手改的");
  }
  EXPECT_EQ(fields(3)["一句话点子"], "点子");
}

TEST_F(IdeaActions, VotesAddUpAndStopAtZero) {
  struct Case {
    Json body;
    Json votes;
  } cases[] = {
      {{{"text", "点子"}}, {{"点子", 1}}},
      {{{"text", "点子"}}, {{"点子", 2}}},
      {{{"text", "点子"}, {"delta", -5}}, {{"点子", 0}}},
      {{{"text", "点子"}}, {{"点子", 1}}},
      {{{"text", "点子"}, {"delta", 2.5}}, {{"点子", 2}}},
      {{{"text", "点子"}, {"delta", "3"}}, {{"点子", 3}}},
      // Keys are taken as sent: a trailing blank is another idea.
      {{{"text", "点子 "}, {"delta", 4}}, {{"点子", 3}, {"点子 ", 4}}},
      {{{"delta", 0}}, {{"", 0}, {"点子", 3}, {"点子 ", 4}}},
  };
  // The cases share one document, so each total builds on the one before: 1, then 2, then 2 - 5
  // kept at 0, then 1. A delta of 2.5 or "3" is no integer and counts as one, giving 2 and 3. The
  // last body has no text and votes for the empty key, which a delta of 0 still creates.
  for (const Case& c : cases) {
    expect_done(ideas_vote, 3, c.body);
    EXPECT_EQ(ideas()["votes"], c.votes) << compact(c.body);
  }
  // A stored count that is not an integer counts as none.
  ideas()["votes"] = {{"点子", 3.0}, {"别的", "5"}};
  expect_done(ideas_vote, 3, {{"text", "点子"}});
  expect_done(ideas_vote, 3, {{"text", "别的"}});
  EXPECT_EQ(ideas()["votes"], (Json{{"点子", 1}, {"别的", 1}}));
  EXPECT_TRUE(notes(3).empty());
}

TEST_F(IdeaActions, VotesSaturateAtTheEndsOfTheRange) {
  expect_done(ideas_vote, 3, {{"text", "a"}, {"delta", kMax}});
  // The count already stands at the maximum, so a plain signed addition would overflow; the sum
  // has to stop at the limit.
  expect_done(ideas_vote, 3, {{"text", "a"}, {"delta", kMax}});
  EXPECT_EQ(ideas()["votes"]["a"], kMax);
  expect_done(ideas_vote, 3, {{"text", "a"}});
  EXPECT_EQ(ideas()["votes"]["a"], kMax);
  expect_done(ideas_vote, 3, {{"text", "a"}, {"delta", kMin}});
  EXPECT_EQ(ideas()["votes"]["a"], 0);  // max + min is -1, kept at 0
  ideas()["votes"]["b"] = kMin;         // a hand-edited negative count
  // The minimum added to itself would overflow downwards. The result ends at 0, like other
  // negative totals.
  expect_done(ideas_vote, 3, {{"text", "b"}, {"delta", kMin}});
  EXPECT_EQ(ideas()["votes"]["b"], 0);
  // Above the signed range is no integer: the default of one.
  expect_done(ideas_vote, 3, {{"text", "c"}, {"delta", 18446744073709551615ull}});
  EXPECT_EQ(ideas()["votes"]["c"], 1);
}

TEST_F(IdeaActions, VotesOfAnotherKindChangeNothing) {
  for (const Json& votes : {Json(nullptr), Json::array(), Json("票")}) {
    ideas()["votes"] = votes;
    // The whole document is compared, so a stray note or a change in another step would be noticed
    // too. Votes that are null are left as null and not replaced by a fresh object.
    const Json before = document;
    expect_done(ideas_vote, 3, {{"text", "点子"}});
    EXPECT_EQ(document, before) << compact(votes);
  }
}

TEST_F(IdeaActions, TheWinnerMovesToUsage) {
  // The text is trimmed once for the field and the note alike, and the phase moves on to "usage",
  // the part the reply asks the user to describe next.
  expect_done(ideas_select_winner, 3, {{"text", " 电子交班板 "}});
  EXPECT_EQ(fields(3)["一句话点子"], "电子交班板");
  EXPECT_EQ(ideas()["phase"], "usage");
  EXPECT_EQ(last_note(3),
            note("选定胜出点子：电子交班板",
                 "已选定「电子交班板」作为本轮收敛方案！接下来请直接描述用户的「使用过程」（3-4 "
                 "步核心操作即可）。",
                 false));
}

}  // namespace
}  // namespace ondrel
