// A whole workshop, from a new document through the six steps' messages and
// actions with no language model, through the real server binary: each reply
// and the stored file at every step.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/server_fixture.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

// Every request says that no model is set, so the fallbacks answer.
const Json kNoModel = {{"model", ""}};

// Drives one server process per test against one freshly created workshop. gtest builds a new
// fixture object for each test, so no workshop or server is carried from one test to the next. The
// helpers post a request and then compare the reply with the file in the server's folder, so a
// step that answers correctly but stores something else fails too.
class WorkshopWalk : public testing::Test {
 protected:
  void SetUp() override {
    const RawResponse created =
        server.json("POST", "/api/workshops", {{"title", "交接改进"}, {"teamName", "蓝队"}});
    // A fatal failure in SetUp makes gtest skip the test body, so the helpers are not run with an
    // empty id in their paths.
    ASSERT_EQ(created.status, 200) << created.body;
    id = text_at(parse_json(created.body).value(), {"workshop", "id"});
    ASSERT_FALSE(id.empty());
  }

  // Reads the file again on each call, so the result shows what the server had written by the time
  // its last reply arrived. This works because the server saves before it answers.
  Json stored() const {
    return parse_json(read_file(server.workshops_dir() / (id + ".json"))).value();
  }
  Json step(std::size_t k) const { return stored()["steps"][k]; }

  // A message that must be answered; its reply object without the document,
  // which must be the one stored.
  Json say(std::uint64_t idx, const std::string& message) const {
    const RawResponse answer =
        server.json("POST", path(idx, "message"), {{"message", message}, {"engine", kNoModel}});
    EXPECT_EQ(answer.status, 200) << message << " " << answer.body;
    Json reply = parse_json(answer.body).value();
    EXPECT_EQ(reply["workshop"], stored());
    // The document has just been compared as a whole. Removing it leaves callers with the keys
    // that belong to the reply itself.
    reply.erase("workshop");
    EXPECT_EQ(reply["aiPowered"], false);
    return reply;
  }
  // An action that must succeed; the reply is the stored document.
  void act(std::uint64_t idx, Json body) const {
    // The body was passed by value, so the engine setting goes into a copy and the caller's object
    // stays as it was.
    body["engine"] = kNoModel;
    const RawResponse answer = server.json("POST", path(idx, "action"), body);
    EXPECT_EQ(answer.status, 200) << to_compact_json(body) << " " << answer.body;
    // Compares text rather than values: the reply must be in compact form, with the workshop as
    // its single key.
    EXPECT_EQ(answer.body, to_compact_json(Json{{"workshop", stored()}}));
  }
  // Steps count from 0 here, while the texts shown to users count from 01: index 3 is step 04 in a
  // reply, so confirming it unlocks "第 05 步", which is index 4.
  std::string path(std::uint64_t idx, std::string_view what) const {
    return "/api/workshops/" + id + "/steps/" + std::to_string(idx) + "/" + std::string(what);
  }
  std::string last_reply(std::size_t k) const { return step(k)["notes"].back()["reply"]; }

  TestServer server;
  std::string id;
};

// The order of the calls matters: later steps take over fields from earlier ones, and a step
// cannot be worked on before the one ahead of it is confirmed.
TEST_F(WorkshopWalk, SixStepsFromANewDocumentToTheReport) {
  // Step 1 stays closed until step 0 is confirmed.
  EXPECT_EQ(server.json("POST", path(1, "message"), {{"message", "访谈对象：护士长"}}).body,
            R"({"error":"请先完成并确认第 01 步，再进入当前步骤。"})");

  // ---- step 0: the problem
  EXPECT_EQ(say(0, "目标用户：夜班护士\n具体场景：交接班\n遇到的问题：口头交接容易漏项")["reply"],
            "可以从三个角度研究。请比较后点选一个作为本轮命题。");
  ASSERT_EQ(step(0)["candidates"].size(), 3u);
  EXPECT_EQ(say(0, "修改命题 2：如何让夜班护士交接不漏项？")["reply"],
            "已更新候选命题 2。请比较后点击下方按钮选定本轮命题。");
  // The message above counts candidates from 1 and this index from 0, so "命题 2" and index 1 are
  // the same candidate. Choosing also confirms step 0, which is why no confirm_step follows.
  act(0, {{"action", "choose_topic"}, {"index", 1}});
  EXPECT_EQ(step(0)["chosen"], "如何让夜班护士交接不漏项？");
  EXPECT_EQ(step(0)["confirmed"], true);

  // ---- step 1: the interview
  EXPECT_EQ(say(1, "学生拟题：你最近一次交接漏了什么？")["reply"],
            "已记录学生拟题，将随主要问题一起核对。");
  EXPECT_EQ(say(1, "访谈对象：护士长；想了解什么：交接习惯")["reply"],
            "已为「护士长」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。");
  EXPECT_EQ(step(1)["guideVersion"], 1);
  // The student's question was recorded before a guide existed. Drafting the guide puts it at the
  // head of the main questions.
  EXPECT_TRUE(
      step(1)["guideDraft"]["主要问题"].get<std::string>().starts_with("你最近一次交接漏了什么？"));
  // A revision raises the version from 1 to 2, which the reply shows as V2.
  EXPECT_EQ(say(1, "修改扩展问题：交接时谁在场？")["reply"],
            "已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。");
  act(1, {{"action", "confirm_guide"}});
  EXPECT_EQ(step(1)["ready"], true);
  // In this step the photo lands in discoveryPhoto; the same action in step 0 appends to
  // boardPhotos, as the next test shows.
  act(1, {{"action", "upload_board_photo"}, {"dataUrl", "data:image/png;base64,AAAA"}});
  EXPECT_EQ(step(1)["discoveryPhoto"], "data:image/png;base64,AAAA");
  const Json discovery = say(1, "一句原话：最怕漏掉药品\n当时情境：凌晨交接");
  EXPECT_EQ(discovery["generateDiscoveryCard"], true);
  EXPECT_EQ(step(1)["canConfirm"], true);
  act(1, {{"action", "confirm_step"}});
  EXPECT_EQ(step(1)["confirmed"], true);

  // ---- step 2: persona and HMW; the users and the scene come from step 0
  EXPECT_EQ(
      say(2, "画像名称：小林\n核心需求：安心交接\n核心阻碍：信息零散\n期望结果：零漏项")["reply"],
      "核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。");
  EXPECT_EQ(step(2)["fields"]["目标用户"], "夜班护士");
  act(2, {{"action", "choose_persona_focus"}, {"focus", "效率"}});
  EXPECT_EQ(say(2, "HMW 原稿：我们如何让交接不漏项")["reply"],
            "已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。");
  // The rewrite joins two steps: 夜班护士 and 交接班 were given in step 0, 信息零散 and 零漏项 are the obstacle
  // and the wished result from the message above.
  EXPECT_EQ(step(2)["hmwRewrites"][0], "我们如何帮助夜班护士在交接班中克服信息零散，从而零漏项？");
  act(2, {{"action", "choose_hmw"}, {"text", step(2)["hmwRewrites"][0]}});
  act(2, {{"action", "confirm_step"}});

  // ---- step 3: the idea phases
  EXPECT_EQ(say(3, "速写点子：扫码交接")["reply"],
            "已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。");
  act(3, {{"action", "ideas_seed"}, {"seed", "扫码交接"}});
  // No action has picked a SCAMPER dimension, so the variant is filed under "S · 替换", the method a
  // new step starts with.
  EXPECT_EQ(say(3, "改造点子：加语音备注")["reply"],
            "已记录「S · 替换」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。");
  act(3, {{"action", "ideas_vote"}, {"text", "加语音备注"}});
  // The winning text need not equal a voted variant: this wording was neither the seed nor the
  // variant. It becomes 一句话点子 in the fields below.
  act(3, {{"action", "ideas_select_winner"}, {"text", "扫码加语音交接"}});
  say(3, "使用过程：交班前扫码，口述补充");
  EXPECT_EQ(say(3, "最想验证什么：交接是否更快")["reply"],
            "资料齐备。确认后，右侧会输出点子描述单（4-1），并解锁第 05 步「制作原型」。");
  EXPECT_EQ(step(3)["ideas"]["phase"], "ready");
  // Comparing the whole object also catches a field that should not have been stored.
  EXPECT_EQ(step(3)["fields"], (Json{{"一句话点子", "扫码加语音交接"},
                                     {"使用过程", "交班前扫码，口述补充"},
                                     {"最想验证什么", "交接是否更快"}}));
  act(3, {{"action", "confirm_step"}});

  // ---- step 4: the prototype, with a timed activity that fills its fields
  act(4, {{"action", "summarize_activity"},
          {"transcript", "原型用途：演示扫码交接\n展示图说明：扫码界面"},
          {"durationSeconds", 120}});
  EXPECT_EQ(step(4)["fields"], (Json{{"原型用途", "演示扫码交接"}, {"展示图说明", "扫码界面"}}));
  EXPECT_TRUE(last_reply(4).ends_with("✓ 已自动从讨论中提取并回填字段：原型用途、展示图说明"));
  EXPECT_EQ(step(4)["activityLogs"].size(), 1u);
  // This message carries no labelled field. The reply can call both fields complete because the
  // activity's transcript filled them.
  EXPECT_EQ(
      say(4, "我们确认一下")["reply"],
      "原型用途与展示图说明已齐备。请在下方选择原型类型，或点击用本地 SD 1.5 + LCM 生成原型主图。");
  act(4, {{"action", "confirm_step"}});

  // ---- step 5: the test; its goal comes from step 3
  act(5, {{"action", "save_activity_transcript"}, {"transcript", "用户说扫码很快"}});
  EXPECT_EQ(step(5)["liveTranscript"], "用户说扫码很快");
  EXPECT_EQ(say(5, "现场反馈：用户说扫码很快\n本轮改进：加大按钮")["reply"],
            "已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 "
            "步生成项目报告。");
  const Json test_step = step(5);
  EXPECT_EQ(test_step["fields"]["测试目标"], "交接是否更快");
  EXPECT_EQ(test_step["ready"], true);
  EXPECT_TRUE(test_step["feedbackGrid"].is_object());
  act(5, {{"action", "confirm_step"}});

  const Json done = stored();
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(done["steps"][k]["confirmed"], true) << k;
    EXPECT_EQ(done["steps"][k]["needsReview"], false) << k;
  }
  // Index 6 lies past the six steps and stands for the report, which the reply to step 5 calls
  // step 07.
  EXPECT_EQ(server.request("POST", path(6, "enter")).status, 200);
}

TEST_F(WorkshopWalk, APhotoOfEightMegabytesIsTheLargestStored) {
  // 8 × 1024 × 1024. The limit counts the whole data URL: its prefix has 23 characters, so
  // 8,388,585 letters follow it, and one letter more is refused.
  constexpr std::size_t kLimit = 8'388'608;
  const std::string prefix = "data:image/jpeg;base64,";
  const std::string at_limit = prefix + std::string(kLimit - prefix.size(), 'A');
  act(0, {{"action", "upload_board_photo"}, {"dataUrl", at_limit}});
  EXPECT_EQ(step(0)["boardPhotos"][0]["dataUrl"], at_limit);

  // Kept as bytes, so that even a new updatedAt stamp from the refused action would show.
  const std::string before = read_file(server.workshops_dir() / (id + ".json"));
  // Posted directly because act() expects status 200; the engine setting is therefore given by
  // hand.
  const RawResponse refused = server.json(
      "POST", path(0, "action"),
      {{"action", "upload_board_photo"}, {"dataUrl", at_limit + "A"}, {"engine", kNoModel}});
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, R"({"error":"照片体积超过 8 MB，请压缩后重试"})");
  EXPECT_EQ(read_file(server.workshops_dir() / (id + ".json")), before);
}

}  // namespace
}  // namespace ondrel::test
