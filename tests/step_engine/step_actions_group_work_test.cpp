// Whiteboard photos and group activities, as actions on a document.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "step_engine/step_action_fixture.hpp"
#include "step_engine/step_actions.hpp"
#include "store/workshop_document.hpp"

namespace ondrel {
namespace {

using test::compact;

class GroupWork : public test::StepActionTest {
 protected:
  // The reference points into the document, so read it before the next action appends to the log.
  // The list must not be empty, because back() on an empty array is undefined.
  const Json& last_log(std::size_t k) { return step(k)["activityLogs"].back(); }
};

// ---- photos

TEST_F(GroupWork, PhotosAreKeptAndTheFirstOneGoesOnTheCard) {
  // An empty outcome means success, hence ASSERT_FALSE; a filled one carries the status and
  // message of a refusal.
  ASSERT_FALSE(run(upload_board_photo, 1,
                   {{"dataUrl", " data:image/png;base64,AAA= "}, {"caption", " 白板 "}}));
  ASSERT_FALSE(
      run(upload_board_photo, 1, {{"dataUrl", "data:image/png;base64,BBB="}, {"name", ""}}));
  const Json& photos = step(1)["boardPhotos"];
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0]["dataUrl"], "data:image/png;base64,AAA=");
  EXPECT_EQ(photos[0]["caption"], "白板");
  // The first upload sent no name and gets the default, while the second sent an empty string and
  // keeps it. The default replaces a missing or non-text name, such as the 7 sent further down,
  // but not an empty one.
  EXPECT_EQ(photos[0]["name"], "线下白板与便利贴照片.jpg");
  EXPECT_EQ(photos[0]["id"].get<std::string>().size(), 36u);
  EXPECT_NE(photos[0]["id"], photos[1]["id"]);
  EXPECT_EQ(photos[1]["name"], "");
  // The second upload leaves the card alone because a picture is already there.
  EXPECT_EQ(step(1)["discoveryPhoto"], "data:image/png;base64,AAA=");
  // The second upload had no caption, so the note ends right after the colon.
  EXPECT_EQ(last_note(1)["value"], "📷 已上传线下白板/便利贴照片：");
  EXPECT_EQ(last_note(1)["reply"],
            "已归档小组线下白板与便利贴照片！你可以继续补充语音讨论要点，或核对后确认本步产物。");

  // Step 4's card takes it when it holds no picture; other steps have none.
  for (const Json& before : {Json(""), Json(5), Json("data:old")}) {
    // An empty string and the number 5 both count as no picture and are replaced, whereas
    // "data:old" is kept.
    step(4)["customPrototypeImage"] = before;
    ASSERT_FALSE(run(upload_board_photo, 4, {{"dataUrl", "data:new"}, {"name", 7}}));
    EXPECT_EQ(step(4)["customPrototypeImage"], before == "data:old" ? before : Json("data:new"));
  }
  EXPECT_EQ(step(4)["boardPhotos"][0]["name"], "线下白板与便利贴照片.jpg");
  // A value that is not a list is replaced by a new list, so the upload succeeds and the old text
  // is lost.
  step(0)["boardPhotos"] = "坏掉了";
  ASSERT_FALSE(run(upload_board_photo, 0, {{"dataUrl", "data:x"}}));
  EXPECT_EQ(step(0)["boardPhotos"].size(), 1u);
  // Reading a missing key through a non-const JSON object yields null, so this holds when the
  // upload wrote no card picture on step 0.
  EXPECT_EQ(step(0)["discoveryPhoto"], nullptr);
}

TEST_F(GroupWork, PhotoDataIsRequiredAndAtMostEightMegabytes) {
  constexpr std::size_t kLimit = 8'388'608;
  const std::string prefix = "data:image/jpeg;base64,";
  const std::string at_limit = prefix + std::string(kLimit - prefix.size(), 'A');
  struct Case {
    Json data_url;
    unsigned status;  // 0: stored
    std::string error;
  };
  const Case cases[] = {
      {"\u3000" + at_limit + "  ", 0, ""},
      {at_limit + "A", 413, "照片体积超过 8 MB，请压缩后重试"},
      {std::string(kLimit + 10, ' '), 400, "缺少照片数据"},
      {"", 400, "缺少照片数据"},
      {5, 400, "缺少照片数据"},
  };
  for (const Case& c : cases) {
    const Json before = document;
    const Refusal outcome = run(upload_board_photo, 2, {{"dataUrl", c.data_url}});
    if (c.status == 0) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(step(2)["boardPhotos"].back()["dataUrl"], at_limit);
      continue;
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->body, compact(test::error_body(c.error)));
    EXPECT_EQ(document, before);
  }
}

TEST_F(GroupWork, DeletingRemovesEveryPhotoWithThatIdAndNothingElse) {
  step(1)["discoveryPhoto"] = "data:a";
  // Ids are matched as exact text: both "a" entries go, while the bare string "a", the number 1
  // and "a " with its space stay.
  step(1)["boardPhotos"] = {{{"id", "a"}, {"n", 1}}, {{"id", ""}}, {{"id", "b"}},
                            {{"id", "a"}, {"n", 2}}, "a",          {{"id", 1}},
                            {{"id", "a "}}};
  const std::size_t notes = step(1)["notes"].size();
  ASSERT_FALSE(run(delete_board_photo, 1, {{"photoId", "a"}}));
  EXPECT_EQ(step(1)["boardPhotos"],
            (Json{{{"id", ""}}, {{"id", "b"}}, "a", {{"id", 1}}, {{"id", "a "}}}));
  // A missing photoId acts as an empty one and removes the entry whose id is "", taking the list
  // from five elements to four.
  ASSERT_FALSE(run(delete_board_photo, 1, Json::object()));
  EXPECT_EQ(step(1)["boardPhotos"], (Json{{{"id", "b"}}, "a", {{"id", 1}}, {{"id", "a "}}}));
  // An unknown id is not an error; the action succeeds and changes nothing.
  ASSERT_FALSE(run(delete_board_photo, 1, {{"photoId", "无此照片"}}));
  EXPECT_EQ(step(1)["boardPhotos"].size(), 4u);
  // The card has its own copy of the picture, so deleting photos does not clear it.
  EXPECT_EQ(step(1)["discoveryPhoto"], "data:a");
  EXPECT_EQ(step(1)["notes"].size(), notes);
  // Without photos nothing changes.
  const Json before = step(2);
  ASSERT_FALSE(run(delete_board_photo, 2, {{"photoId", "a"}}));
  EXPECT_EQ(step(2), before);
}

// ---- activities

TEST_F(GroupWork, TheTranscriptIsKeptWithItsTime) {
  ASSERT_FALSE(run(save_activity_transcript, 3, {{"transcript", " 我们聊了交接 \n"}}));
  EXPECT_EQ(step(3)["liveTranscript"], "我们聊了交接");
  const std::string first = step(3)["liveTranscriptUpdatedAt"];
  // A body without a transcript clears the saved one instead of being refused, and the time is
  // still written.
  ASSERT_FALSE(run(save_activity_transcript, 3, Json::array()));
  EXPECT_EQ(step(3)["liveTranscript"], "");
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(step(3)["liveTranscriptUpdatedAt"].is_string());
  EXPECT_TRUE(step(3)["notes"].empty());
}

TEST_F(GroupWork, AnActivityWithoutTranscriptEndsItsTimer) {
  step(2)["boardPhotos"] = {{{"id", "a"}}, {{"id", "b"}}};
  // An engine is passed in, yet calls() stays 0: without a transcript the model is not asked and
  // the text is built locally.
  ASSERT_FALSE(run(summarize_activity, 2, {{"durationSeconds", 90}}, engine()));
  EXPECT_EQ(calls(), 0u);
  const std::string summary =
      "【小组限时讨论 "
      "计时结束】本次计时未捕获到语音转录内容。你可以直接在下方输入框补充小组讨论要点，"
      "或重新开启录音。\n\n已收到 2 张线下白板/便利贴照片，欢迎继续补充或直接确认本步产物。";
  EXPECT_EQ(last_note(2)["value"], "⏱ 完成「小组限时讨论」（计时结束）");
  EXPECT_EQ(last_note(2)["reply"], summary);
  EXPECT_EQ(step(2)["liveTranscript"], "");
  // Summarizing sets liveTranscript but not its time, which save_activity_transcript writes.
  EXPECT_FALSE(step(2).contains("liveTranscriptUpdatedAt"));
  const Json& log = last_log(2);
  EXPECT_EQ(log["summary"], summary);
  EXPECT_EQ(log["durationSeconds"], 90);
  EXPECT_EQ(log["aiPowered"], false);
  EXPECT_EQ(log["title"], "小组限时讨论");
  EXPECT_EQ(log["id"].get<std::string>().size(), 36u);

  // A missing title gets the default, but a blank one is trimmed to empty and used as it is, hence
  // 「」. With no photos on this step, the closing sentence becomes the reminder to upload some.
  ASSERT_FALSE(run(summarize_activity, 3, {{"activityTitle", " \u3000"}}));
  EXPECT_EQ(last_note(3)["value"], "⏱ 完成「」（计时结束）");
  EXPECT_EQ(last_note(3)["reply"],
            "【 "
            "计时结束】本次计时未捕获到语音转录内容。你可以直接在下方输入框补充小组讨论要点，或重新"
            "开启录音。"
            "\n\n📸 "
            "提醒：别忘了拍下小组白板和便利贴上的讨论成果并点击上传，方便后续沉淀到项目报告中。");
}

TEST_F(GroupWork, TheModelSummarisesWithMinutesFromTheDuration) {
  struct Case {
    Json duration;
    std::string minutes;
    std::uint64_t logged;
  };
  // Whole numbers from 0 up are logged as given and divided by 60, with a minimum of one minute:
  // 59 gives 0, raised to 1, and 150 gives 2. A negative, fractional-type, text or missing
  // duration falls back to 300 seconds, so 5 minutes.
  const Case cases[] = {{59, "1", 59},    {150, "2", 150},   {0, "1", 0},        {-5, "5", 300},
                        {90.0, "5", 300}, {"120", "5", 300}, {nullptr, "5", 300}};
  answer_with(" 小结：大家同意先做扫码。 ");
  for (const Case& c : cases) {
    Json body = {{"transcript", "大家同意先做扫码"}, {"activityTitle", "头脑风暴"}};
    // Null stands for leaving the key out of the body altogether.
    if (!c.duration.is_null()) body["durationSeconds"] = c.duration;
    ASSERT_FALSE(run(summarize_activity, 4, body, engine()));
    EXPECT_EQ(last_log(4)["durationSeconds"], c.logged) << c.duration;
    EXPECT_EQ(last_log(4)["aiPowered"], true);
    EXPECT_EQ(last_note(4)["reply"], "小结：大家同意先做扫码。");
    EXPECT_EQ(last_note(4)["value"],
              "🎙 「头脑风暴」小组讨论录音转录：\n大家同意先做扫码");
    EXPECT_EQ(last_note(4)["aiPowered"], true);
    // The summary's call comes before the field extraction's.
    const std::vector<std::string> sent = prompts();
    ASSERT_GE(sent.size(), 2u);
    // The prompt counts steps from one in two digits, so index 4 appears as 05.
    EXPECT_TRUE(sent[sent.size() - 2].starts_with(
        "当前环节：第 05 步 · 制作原型（头脑风暴，限时约 " + c.minutes + " 分钟）。\n"))
        << sent[sent.size() - 2];
  }
  // The photo count is part of the prompt, so this one entry must show up in its third
  // instruction.
  step(4)["boardPhotos"] = {{{"id", "a"}}};
  answer_next(" 小结 ");
  ASSERT_FALSE(run(summarize_activity, 4,
                   {{"transcript", "大家同意先做扫码"}, {"durationSeconds", 150}}, engine()));
  const std::vector<std::string> sent = prompts();
  EXPECT_EQ(sent[sent.size() - 2],
            "当前环节：第 05 步 · 制作原型（小组限时讨论，限时约 2 分钟）。\n"
            "本步核心产物关注点：原型用途、展示图说明。\n"
            "以下是小组讨论的语音转录原文：\n「大家同意先做扫码」\n\n"
            "请作为现场引导师输出一段简洁清晰的结构化总结（150-260 字，使用中文要点列表）：\n"
            "1. 提炼出 3-4 条小组讨论核心共识或关键发现（贴合本步关注点：原型用途、展示图说明）；\n"
            "2. 指出 1 条下一步可以直接填入本步卡片的建议内容；\n"
            "3. 最后用一句话提醒小组成员把线下白板/便利贴拍照上传（当前已上传 1 张）。\n"
            "严格基于转录原文，不要编造原文中未提及的事实。");
}

TEST_F(GroupWork, TheFallbackSummaryQuotesAtMost180Characters) {
  // Each of these characters takes three bytes in UTF-8, so 180 of them are 540 bytes. Quoting the
  // text whole shows that the limit counts characters, and a cut in bytes could split one.
  const std::string exact = [] {
    std::string text;
    for (int i = 0; i < 180; ++i) text += "字";
    return text;
  }();
  const std::string longer = exact + std::string(20, 'x');
  struct Case {
    std::string transcript;
    std::string quoted;
  };
  // Exactly 180 characters get no ellipsis; 200 are cut to the first 180 and marked with one.
  const Case cases[] = {{exact, exact}, {longer, exact + "…"}};
  for (const Case& c : cases) {
    ASSERT_FALSE(
        run(summarize_activity, 5, {{"transcript", c.transcript}, {"activityTitle", "复盘"}}));
    EXPECT_EQ(
        last_note(5)["reply"],
        "【复盘 讨论自动总结】\n• 讨论记录要点：" + c.quoted +
            "\n• "
            "本步聚焦建议：请对照「测试目标、现场反馈、本轮改进」核对以上要点，确认无误后即可生成并"
            "确认本步卡片。"
            "\n• 📸 "
            "提醒：别忘了拍下小组白板和便利贴上的讨论成果并点击上传，方便后续沉淀到项目报告中。");
    EXPECT_EQ(last_log(5)["aiPowered"], false);
    // Just the quotation is shortened; the step keeps the full transcript.
    EXPECT_EQ(step(5)["liveTranscript"], c.transcript);
  }
}

TEST_F(GroupWork, TheTranscriptFillsOnlyEmptyFieldsAndDraftsStepZero) {
  // An empty string counts as unfilled, just like the missing user field, so both are taken from
  // the transcript. The scene keeps "早班" although the transcript says otherwise, and the reply
  // therefore names two fields, not three.
  step(0)["fields"] = {{"具体场景", "早班"}, {"遇到的问题", ""}};
  ASSERT_FALSE(run(summarize_activity, 0,
                   {{"transcript", "目标用户：护士\n具体场景：夜班交接\n遇到的问题：漏项 "}}));
  EXPECT_EQ(step(0)["fields"],
            (Json{{"目标用户", "护士"}, {"具体场景", "早班"}, {"遇到的问题", "漏项"}}));
  EXPECT_TRUE(last_note(0)["reply"].get<std::string>().ends_with(
      "\n\n✓ 已自动从讨论中提取并回填字段：目标用户、遇到的问题"));
  // The log must contain the added line about filled fields too, so it has to be written after the
  // extraction.
  EXPECT_EQ(last_log(0)["summary"], last_note(0)["reply"]);
  ASSERT_EQ(step(0)["candidates"].size(), 3u);

  // Candidates already there stay.
  step(0)["candidates"] = {"旧"};
  // Emptying the field lets the next transcript fill it again, which shows that existing
  // candidates block the new draft but not the fields.
  step(0)["fields"]["目标用户"] = "";
  ASSERT_FALSE(run(summarize_activity, 0, {{"transcript", "目标用户：老师"}}));
  EXPECT_EQ(step(0)["candidates"], (Json{"旧"}));
  EXPECT_EQ(step(0)["fields"]["目标用户"], "老师");
}

TEST_F(GroupWork, StepOneGetsItsGuideOnlyWhileNotReady) {
  step(0)["chosen"] = "交接漏项";
  for (const bool ready : {true, false}) {
    // Each round starts from a fresh step; otherwise the fields filled in the first round would
    // already be there in the second. The fields are filled in both rounds, and the guide is
    // drafted, raising its version from 0 to 1, just when ready is false.
    step(1) = new_workshop_document("", "", "")["steps"][1];
    step(1)["ready"] = ready;
    ASSERT_FALSE(
        run(summarize_activity, 1, {{"transcript", "访谈对象：护士长；想了解什么：交接习惯"}}));
    EXPECT_EQ(step(1)["fields"], (Json{{"访谈对象", "护士长"}, {"想了解什么", "交接习惯"}}));
    EXPECT_EQ(step(1)["guideDraft"].is_object(), !ready);
    EXPECT_EQ(step(1)["guideVersion"], ready ? 0 : 1);
  }
}

TEST_F(GroupWork, TheModelsExtractionFillsFieldsWhenItGivesPairs) {
  // Summary, then the extraction; the reply of the extraction is not used.
  answer_next("小结");
  // The order of queued answers matters, since the summary takes the first and the extraction the
  // second. One usable pair is enough to keep the local reader out: the empty 展示图说明 stays unset
  // although the transcript states it.
  answer_next(
      compact({{"fields", {{"原型用途", "演示交接"}, {"展示图说明", ""}}}, {"reply", "好"}}));
  ASSERT_FALSE(run(summarize_activity, 4, {{"transcript", "展示图说明：扫码界面"}}, engine()));
  EXPECT_EQ(step(4)["fields"], (Json{{"原型用途", "演示交接"}}));
  EXPECT_EQ(last_note(4)["reply"], "小结\n\n✓ 已自动从讨论中提取并回填字段：原型用途");
  EXPECT_NE(last_prompt().find("第 05 步小组讨论转录抽取"), std::string::npos);

  // No pairs: the local reader takes over.
  answer_next("小结");
  answer_next(compact({{"fields", Json::object()}, {"reply", "好"}}));
  ASSERT_FALSE(run(summarize_activity, 4, {{"transcript", "展示图说明：扫码界面"}}, engine()));
  // This value can only come from the transcript, as the model's answer had no fields.
  EXPECT_EQ(step(4)["fields"]["展示图说明"], "扫码界面");
}

}  // namespace
}  // namespace ondrel
