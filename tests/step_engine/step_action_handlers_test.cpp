// The step action route through the real server binary.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/workshop_document.hpp"
#include "support/fake_ollama.hpp"
#include "support/server_fixture.hpp"
#include "support/stored_workshop.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kId = "ws-actions01";
constexpr std::string_view kGateClosed = R"({"error":"前序步骤尚未确认，无法操作当前步骤。"})";
constexpr std::string_view kInvalidStep = R"({"error":"无效的步骤编号"})";

class StepActionRoute : public testing::Test {
 protected:
  static Json fresh_workshop(std::size_t confirmed = 0) {
    Json document = new_workshop_document("动作测试", "蓝队", "");
    document["id"] = kId;
    document["updatedAt"] = "2026-01-01T00:00:00+00:00";
    document["engine"]["model"] = "";
    for (std::size_t k = 0; k < confirmed; ++k) document["steps"][k]["confirmed"] = true;
    return document;
  }
  std::string store(const Json& document) const { return workshop_.store(document); }
  fs::path file() const { return workshop_.file(); }
  std::string file_bytes() const { return workshop_.bytes(); }
  Json stored() const { return workshop_.parsed(); }
  fs::path output() const { return server.dir() / "output"; }
  fs::path snapshot() const { return output() / kId / "workshop-snapshot.json"; }
  bool output_empty() const { return !fs::exists(output()) || fs::is_empty(output()); }

  RawResponse act(std::uint64_t idx, const Json& body, const std::string& id = kId) const {
    return server.json("POST", "/api/workshops/" + id + "/steps/" + std::to_string(idx) + "/action",
                       body);
  }
  // A refused request leaves the file as it was and writes no snapshot.
  void expect_refused(std::uint64_t idx, const Json& body, int status, std::string_view reply) {
    const std::string before = file_bytes();
    const RawResponse answer = act(idx, body);
    EXPECT_EQ(answer.status, status) << idx << " " << to_compact_json(body);
    EXPECT_EQ(answer.body, reply) << idx << " " << to_compact_json(body);
    EXPECT_EQ(file_bytes(), before);
    EXPECT_TRUE(output_empty());
  }
  // A request that completes replies with the document as saved and
  // snapshotted.
  Json expect_done(std::uint64_t idx, const Json& body) {
    const RawResponse answer = act(idx, body);
    EXPECT_EQ(answer.status, 200) << idx << " " << to_compact_json(body) << " " << answer.body;
    const Json saved = stored();
    EXPECT_EQ(answer.body, to_compact_json(Json{{"workshop", saved}}));
    EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(read_file(snapshot()), file_bytes());
    return saved;
  }

  FakeHttpService ollama;
  TestServer server;
  StoredWorkshop workshop_{server, kId};
};

Json unsupported(const std::string& name) { return Json{{"error", "不支持的操作：" + name}}; }

TEST_F(StepActionRoute, TheGateAndTheNameDecideWhatRuns) {
  struct Case {
    std::size_t confirmed;
    std::uint64_t idx;
    Json body;
    int status;
    std::string reply;  // empty: the saved document
  } cases[] = {
      {0, 0, Json::object(), 400, to_compact_json(unsupported(""))},
      {0, 0, {{"action", 5}}, 400, to_compact_json(unsupported(""))},
      {0, 0, Json::array({"rechoose_topic"}), 400, to_compact_json(unsupported(""))},
      {0, 0, {{"action", "Rechoose_topic"}}, 400, to_compact_json(unsupported("Rechoose_topic"))},
      {0, 0, {{"action", "rechoose_topic "}}, 400, to_compact_json(unsupported("rechoose_topic "))},
      {1, 1, {{"action", "rechoose_topic"}}, 400, to_compact_json(unsupported("rechoose_topic"))},
      {5,
       5,
       {{"action", "approve_storyboard"}},
       400,
       to_compact_json(unsupported("approve_storyboard"))},
      // The gate comes before the name.
      {0, 1, {{"action", "没有这个"}}, 403, std::string(kGateClosed)},
      {3, 7, {{"action", "update_field"}, {"key", "x"}}, 403, std::string(kGateClosed)},
      {0, 6, {{"action", "update_field"}, {"key", "x"}}, 400, std::string(kInvalidStep)},
      {0, 6, {{"action", "confirm_step"}}, 400, std::string(kInvalidStep)},
      {6, 7, {{"action", "confirm_step"}}, 400, std::string(kInvalidStep)},
      {0, 0, {{"action", "update_field"}, {"key", " "}}, 400, R"({"error":"缺少字段名称"})"},
      {0, 0, {{"action", "rechoose_topic"}}, 200, ""},
      {2, 2, {{"action", "choose_hmw"}, {"text", "如何？"}}, 200, ""},
      {0, 6, {{"action", "sync_artifacts"}}, 200, ""},
      {6, 9, {{"action", "sync_artifacts"}}, 200, ""},
      {5, 5, {{"action", "update_field"}, {"key", "测试目标"}, {"value", "更快"}}, 200, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(output());
    store(fresh_workshop(c.confirmed));
    if (c.status == 200) {
      expect_done(c.idx, c.body);
    } else {
      expect_refused(c.idx, c.body, c.status, c.reply);
    }
  }
}

TEST_F(StepActionRoute, ConfirmingStoresCardsAndCarriesFieldsThroughTheServer) {
  Json document = fresh_workshop(1);
  document["steps"][0]["fields"] = {{"目标用户", "夜班护士"}, {"具体场景", "交接班"}};
  store(document);
  const Json body = {{"action", "confirm_step"},
                     {"artifacts",
                      {{{"index", 3}, {"html", "<p>画像</p>"}},
                       {{"index", 3.0}, {"html", "<p>浮点</p>"}},
                       {{"index", 12}, {"html", "<p>越界</p>"}},
                       {{"index", 4}, {"html", 4}}}}};
  const Json saved = expect_done(1, body);
  Json slots = fresh_workshop()["artifacts"]["drafts"];
  slots[3] = "<p>画像</p>";
  EXPECT_EQ(saved["artifacts"]["drafts"], slots);
  EXPECT_EQ(saved["artifacts"]["saved"], slots);
  EXPECT_EQ(saved["steps"][1]["confirmed"], true);
  EXPECT_EQ(saved["steps"][2]["fields"], document["steps"][0]["fields"]);

  // The report stage stores a card too.
  store(saved);
  const Json synced = expect_done(
      6, {{"action", "sync_artifacts"}, {"artifacts", {{{"index", 9}, {"html", "x"}}}}});
  EXPECT_EQ(synced["artifacts"]["saved"][9], "x");
}

TEST_F(StepActionRoute, NothingIsSavedWhenTheWorkshopOrItsStepIsMissing) {
  EXPECT_EQ(act(0, {{"action", "rechoose_topic"}}, "ws-none").body, R"({"error":"未找到工作坊"})");
  EXPECT_EQ(act(0, {{"action", "rechoose_topic"}}, "..").status, 404);

  Json short_steps = fresh_workshop();
  short_steps["steps"] = Json::array({Json{{"confirmed", true}}, "第二步"});
  store(short_steps);
  expect_refused(1, {{"action", "confirm_step"}}, 400, R"({"error":"步骤不存在"})");
  expect_refused(2, {{"action", "update_field"}, {"key", "x"}}, 403, kGateClosed);
  // The report stage needs no step record.
  expect_done(6, {{"action", "sync_artifacts"}});
}

TEST_F(StepActionRoute, AFailedSaveIsReportedAndWritesNoSnapshot) {
  Json document = fresh_workshop();
  document["id"] = 5;
  store(document);
  expect_refused(0, {{"action", "rechoose_topic"}}, 500, R"({"error":"缺少工作坊编号"})");
  document["id"] = "..";
  store(document);
  expect_refused(0, {{"action", "rechoose_topic"}}, 500, R"({"error":"无效的工作坊编号"})");
}

TEST_F(StepActionRoute, TheBodysEngineComesBeforeTheWorkshops) {
  const Json answer = {{"candidates", {"一？", "二？", "三？"}}};
  ollama.on("POST", "/api/chat", chat_reply(to_compact_json(answer)));
  struct Case {
    Json document_engine;
    Json body_engine;   // null: none sent
    std::string model;  // empty: no request
  } cases[] = {
      {{{"model", "文档模型"}, {"port", ollama.port()}}, nullptr, "文档模型"},
      {{{"model", "文档模型"}, {"port", 1}},
       {{"model", "请求模型"}, {"port", ollama.port() + 65536}},
       "请求模型"},
      {{{"model", "文档模型"}, {"port", ollama.port()}}, {{"model", ""}}, ""},
      {{{"model", "  "}, {"port", ollama.port()}}, nullptr, ""},
  };
  for (const Case& c : cases) {
    Json document = fresh_workshop();
    document["engine"] = c.document_engine;
    store(document);
    Json body = {{"action", "regenerate_candidates"}};
    if (!c.body_engine.is_null()) body["engine"] = c.body_engine;
    const std::size_t calls = ollama.count("POST", "/api/chat");
    const Json saved = expect_done(0, body);
    const Json& note = saved["steps"][0]["notes"].back();
    if (c.model.empty()) {
      EXPECT_EQ(ollama.count("POST", "/api/chat"), calls);
      EXPECT_EQ(note["aiPowered"], false);
    } else {
      ASSERT_EQ(ollama.count("POST", "/api/chat"), calls + 1);
      EXPECT_EQ(parse_json(ollama.last("POST", "/api/chat")->body).value()["model"], c.model);
      EXPECT_EQ(saved["steps"][0]["candidates"], answer["candidates"]);
      EXPECT_EQ(note["aiPowered"], true);
    }
    EXPECT_EQ(saved["engine"], c.document_engine);  // the body's engine is not stored
  }
}

TEST_F(StepActionRoute, PhotosOfAnySizeAreKeptAndEachPrototypeUploadAddsOne) {
  store(fresh_workshop(4));
  const std::string photo = "data:image/jpeg;base64," + std::string(12 << 20, 'A');
  EXPECT_EQ(expect_done(1, {{"action", "upload_discovery_photo"},
                            {"dataUrl", photo}})["steps"][1]["discoveryPhoto"],
            photo);
  const Json small = {{"action", "upload_prototype_image"},
                      {"dataUrl", "data:image/png;base64,AA"}};
  expect_done(4, small);
  const Json saved = expect_done(4, small);
  ASSERT_EQ(saved["steps"][4]["boardPhotos"].size(), 2u);
  EXPECT_NE(saved["steps"][4]["boardPhotos"][0]["id"], saved["steps"][4]["boardPhotos"][1]["id"]);
}

// Each action that asks the model, once with the scripted model and once
// without any: what it stores and the note's flag.
TEST_F(StepActionRoute, EveryGeneratingActionAsksTheModelOnlyWhenOneIsSet) {
  struct Case {
    std::uint64_t idx;
    Json body;
    std::string answer;
    std::string pointer;  // where the answer lands
    Json from_model;
    bool flagged;  // the action's note carries the model's flag
  } cases[] = {
      {0,
       {{"action", "regenerate_candidates"}},
       R"({"candidates":["一？","二？","三？"]})",
       "/steps/0/candidates",
       {"一？", "二？", "三？"},
       true},
      {1,
       {{"action", "submit_interview_recording"}, {"transcript", "很长的一段访谈记录。"}},
       R"({"quotes":["原话一"]})",
       "/steps/1/interviewQuotes",
       {"原话一"},
       true},
      {2,
       {{"action", "choose_persona_focus"}, {"focus", "交班"}},
       R"({"用户描述":["a","b","c"]})",
       "/steps/2/personaDetails",
       {{"用户描述", {"a", "b", "c"}}},
       true},
      {3,
       {{"action", "ideas_seed"}, {"seed", "交班板"}},
       "追问？",
       "/steps/3/ideas/scamperQuestion",
       "追问？",
       false},
      {3,
       {{"action", "ideas_scamper_method"}, {"method", "E · 去除"}},
       "追问？",
       "/steps/3/ideas/scamperQuestion",
       "追问？",
       false},
      {4,
       {{"action", "select_prototype_type"}, {"typeIndex", 2}},
       R"({"panels":[{"title":"1"},{},{},{},{},{},{},{},{}]})",
       "/steps/4/storyboardPanels/0",
       {{"title", "1"}},
       false},
      {5,
       {{"action", "resynthesize_feedback"}},
       R"({"positive":"好"})",
       "/steps/5/feedbackGrid",
       {{"positive", "好"}},
       true},
  };
  for (const Case& c : cases) {
    for (const bool with_model : {true, false}) {
      Json document = fresh_workshop(c.idx);
      document["engine"] = {{"model", with_model ? "qwen3.5:4b" : ""}, {"port", ollama.port()}};
      document["steps"][3]["ideas"]["seed"] = "交班板";
      document["steps"][5]["fields"]["现场反馈"] = "很清楚";
      store(document);
      ollama.on("POST", "/api/chat", chat_reply(c.answer));
      const std::size_t calls = ollama.count("POST", "/api/chat");
      const Json saved = expect_done(c.idx, c.body);
      const std::string label = to_compact_json(c.body) + (with_model ? " model" : " blank");
      EXPECT_EQ(ollama.count("POST", "/api/chat"), calls + (with_model ? 1 : 0)) << label;
      const Json landed = saved.at(Json::json_pointer(c.pointer));
      if (with_model) {
        EXPECT_EQ(landed, c.from_model) << label;
      } else {
        EXPECT_NE(landed, c.from_model) << label;
      }
      const Json& notes = saved["steps"][c.idx]["notes"];
      if (c.flagged) {
        ASSERT_FALSE(notes.empty()) << label;
        EXPECT_EQ(notes.back()["aiPowered"], with_model) << label;
      }
    }
  }
}

// The activity summary asks the model twice (the summary, then the fields);
// without a model it asks nothing and the templates and the local reader
// answer.
TEST_F(StepActionRoute, TheActivitySummaryAsksTheModelOnlyWhenOneIsSet) {
  ollama.on("POST", "/api/chat", chat_reply(" 小结：先做扫码。 "));
  const Json body = {{"action", "summarize_activity"}, {"transcript", "目标用户：护士"}};
  for (const bool with_model : {true, false}) {
    Json document = fresh_workshop();
    document["engine"] = {{"model", with_model ? "qwen3.5:4b" : ""}, {"port", ollama.port()}};
    store(document);
    const std::size_t calls = ollama.count("POST", "/api/chat");
    const Json saved = expect_done(0, body);
    EXPECT_EQ(ollama.count("POST", "/api/chat"), calls + (with_model ? 2 : 0));
    const Json& step = saved["steps"][0];
    EXPECT_EQ(step["fields"], (Json{{"目标用户", "护士"}}));
    const std::string summary = step["notes"].back()["reply"];
    EXPECT_EQ(summary.starts_with("小结：先做扫码。"), with_model) << summary;
    EXPECT_TRUE(summary.ends_with("\n\n✓ 已自动从讨论中提取并回填字段：目标用户")) << summary;
    EXPECT_EQ(step["activityLogs"].back()["aiPowered"], with_model);
    EXPECT_EQ(step["liveTranscript"], "目标用户：护士");
  }
}

}  // namespace
}  // namespace ondrel::test
