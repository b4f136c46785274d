// The report routes through the real server, with a scripted Ollama.

#include <gtest/gtest.h>

#include "ollama/chat.hpp"
#include "support/fake_ollama.hpp"
#include "support/server_fixture.hpp"
#include "support/stored_workshop.hpp"
#include "workflow/report_fixtures.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReportPrompt =
    "请根据以下已确认的工作坊六步成果，按六章大纲（一、项目背景；二、团队介绍；"
    "三、用户与问题；四、项目过程；五、成果与影响；六、团队反思）撰写完整中文 "
    "Markdown 项目报告，以「# 学生设计思维项目报告」开头，忠实引用证据，"
    "未提供事实标明待补充：";

const std::string kId = "ws-golden01";

class ReportApi : public testing::Test {
 protected:
  // The fixture workshop, its engine pointed at the scripted Ollama.
  Json workshop() const {
    Json document = report_workshop();
    document["engine"]["port"] = ollama.port();
    return document;
  }
  fs::path workshop_file(const std::string& name = kId) const {
    return StoredWorkshop(server, name).file();
  }
  // Writes the workshop file directly and returns its bytes.
  std::string store(const Json& document, const std::string& name = kId) const {
    return StoredWorkshop(server, name).store(document);
  }
  Json stored(const std::string& name = kId) const {
    Result<Json> parsed = parse_json(read_file_bytes(workshop_file(name)));
    return parsed.ok() ? std::move(parsed.value()) : Json();
  }
  fs::path snapshot_dir(const std::string& name = kId) const {
    return server.dir() / "output" / name;
  }

  RawResponse generate(const Json& body, const std::string& id = kId) const {
    return server.json("POST", "/api/workshops/" + id + "/report/generate", body);
  }
  RawResponse put_report(const Json& body, const std::string& id = kId) const {
    return server.json("PUT", "/api/workshops/" + id + "/report", body);
  }
  RawResponse post_fact(const Json& body, const std::string& id = kId) const {
    return server.json("POST", "/api/workshops/" + id + "/report/fact", body);
  }
  RawResponse download(const std::string& id = kId) const {
    return server.request("GET", "/api/workshops/" + id + "/report/markdown");
  }
  std::size_t chat_calls() const { return ollama.count("POST", "/api/chat"); }

  FakeHttpService ollama;
  TestServer server;
};

// ---- generation

TEST_F(ReportApi, WithoutTheModelTheTemplateIsStoredAndSnapshotted) {
  store(workshop());
  const RawResponse reply = generate({{"useLocalModel", false}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(chat_calls(), 0u);

  Json body = reply.json();
  EXPECT_EQ(body["aiPowered"], false);
  EXPECT_EQ(body.size(), 2u);
  const Json& report = body["workshop"]["report"];
  EXPECT_EQ(report["markdown"], expected_report_markdown());
  EXPECT_EQ(report["confirmed"], false);  // the fixture's report was confirmed
  EXPECT_EQ(report["facts"], workshop()["report"]["facts"]);
  EXPECT_NE(body["workshop"]["updatedAt"], workshop()["updatedAt"]);

  // The reply's document is the one on disk and in the snapshot.
  EXPECT_EQ(stored(), body["workshop"]);
  EXPECT_EQ(read_file_bytes(snapshot_dir() / "project-report.md"), expected_report_markdown());
  EXPECT_EQ(read_file_bytes(snapshot_dir() / "workshop-snapshot.json"),
            to_pretty_json(body["workshop"]));
}

TEST_F(ReportApi, TheModelIsAskedOnceWithTheEvidence) {
  const std::string answer =
      "```markdown\n# 学生设计思维项目报告\n\n## 一、项目背景\n……\n## 六、团队反思\n……\n```";
  ollama.on("POST", "/api/chat", chat_reply(answer));
  store(workshop());

  const RawResponse reply = generate(Json::object());  // the flag defaults to on
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["aiPowered"], true);
  EXPECT_EQ(reply.json()["workshop"]["report"]["markdown"], answer);  // fence and all
  EXPECT_EQ(stored()["report"]["markdown"], answer);
  ASSERT_EQ(chat_calls(), 1u);

  Json request = parse_json(ollama.last("POST", "/api/chat")->body).value();
  EXPECT_EQ(request["model"], "qwen3.5:4b");
  EXPECT_FALSE(request.contains("format"));
  EXPECT_EQ(request["options"],
            (Json{{"num_ctx", 8192}, {"num_predict", 2600}, {"temperature", 0.25}}));
  ASSERT_EQ(request["messages"].size(), 2u);
  EXPECT_EQ(request["messages"][0]["role"], "system");
  EXPECT_EQ(request["messages"][0]["content"], std::string(test::kExpectedSystemMessage));
  EXPECT_EQ(request["messages"][1]["role"], "user");
  EXPECT_EQ(request["messages"][1]["content"],
            std::string(kReportPrompt) + "\n" + expected_report_evidence());
}

TEST_F(ReportApi, AFailedOrIncompleteAnswerFallsBackToTheTemplate) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  const Case cases[] = {
      {"first chapter only", chat_reply("# 报告\n## 一、项目背景\n内容")},
      {"last chapter only", chat_reply("# 报告\n## 六、团队反思\n内容")},
      {"empty answer", chat_reply("")},
      {"an error text", chat_error_reply("model 'qwen3.5:4b' not found")},
      {"an error status", chat_error_reply("一、项目背景 六、团队反思", 500)},
  };
  std::size_t calls = 0;
  for (const Case& c : cases) {
    ollama.push("POST", "/api/chat", c.reply);
    store(workshop());
    const RawResponse reply = generate({{"useLocalModel", true}});
    ASSERT_EQ(reply.status, 200) << c.name << reply.body;
    EXPECT_EQ(chat_calls(), ++calls) << c.name;
    EXPECT_EQ(reply.json()["aiPowered"], false) << c.name;
    EXPECT_EQ(reply.json()["workshop"]["report"]["markdown"], expected_report_markdown()) << c.name;
  }
}

TEST_F(ReportApi, OnlyTheValueFalseOrABlankModelKeepsTheModelSilent) {
  ollama.on("POST", "/api/chat", chat_reply("一、项目背景……六、团队反思"));
  struct Case {
    const char* name;
    Json body;
    bool asks_model;
  };
  const Case cases[] = {
      {"useLocalModel false", {{"useLocalModel", false}}, false},
      {"the body's empty model overrides the document's", {{"engine", {{"model", ""}}}}, false},
      {"a blank model", {{"engine", {{"model", " \u3000"}}}}, false},
      {"useLocalModel as the text false", {{"useLocalModel", "false"}}, true},
      {"useLocalModel null", {{"useLocalModel", nullptr}}, true},
      {"useLocalModel 0", {{"useLocalModel", 0}}, true},
      {"a body that is not an object", Json::array({false}), true},
  };
  for (const Case& c : cases) {
    store(workshop());
    const std::size_t before = chat_calls();
    const RawResponse reply = generate(c.body);
    ASSERT_EQ(reply.status, 200) << c.name << reply.body;
    EXPECT_EQ(chat_calls() - before, c.asks_model ? 1u : 0u) << c.name;
    EXPECT_EQ(reply.json()["aiPowered"], c.asks_model) << c.name;
  }
}

TEST_F(ReportApi, TheBodysEngineGoesBeforeTheDocuments) {
  ollama.on("POST", "/api/chat", chat_reply("一、项目背景……六、团队反思"));
  Json document = workshop();
  document["engine"] = {{"model", "另一个模型"}, {"port", 1}};
  store(document);
  const RawResponse reply =
      generate({{"engine", {{"model", "qwen3.5:9b"}, {"port", ollama.port()}}}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["aiPowered"], true);
  EXPECT_EQ(parse_json(ollama.last("POST", "/api/chat")->body).value()["model"], "qwen3.5:9b");
}

TEST_F(ReportApi, AClosedGateRefusesGenerationAndChangesNothing) {
  struct Case {
    const char* name;
    Json document;
  };
  Json step_five_open = workshop();
  step_five_open["steps"][5]["confirmed"] = false;
  Json text_true = workshop();
  text_true["steps"][2]["confirmed"] = "true";
  Json five_steps = workshop();
  five_steps["steps"].erase(5);
  const Case cases[] = {
      {"step 5 not confirmed", step_five_open},
      {"confirmed as the text true", text_true},
      {"five steps", five_steps},
      {"not an object", Json::array({workshop()})},
  };
  for (const Case& c : cases) {
    const std::string before = store(c.document);
    const RawResponse reply = generate(Json::object());
    EXPECT_EQ(reply.status, 403) << c.name;
    EXPECT_EQ(reply.json(), error_body("请先完成并确认前六步，再生成项目报告。")) << c.name;
    EXPECT_EQ(read_file_bytes(workshop_file()), before) << c.name;
  }
  EXPECT_EQ(chat_calls(), 0u);
  EXPECT_FALSE(fs::exists(snapshot_dir()));
}

TEST_F(ReportApi, AReportThatIsNotAnObjectIsReplaced) {
  Json document = workshop();
  document["report"] = "旧报告";
  store(document);
  const RawResponse reply = generate({{"useLocalModel", false}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json report = stored()["report"];
  EXPECT_EQ(report.size(), 2u) << report;
  EXPECT_EQ(report["confirmed"], false);
  // The facts went with the old value, so the report shows them as pending.
  const std::string markdown = report["markdown"];
  EXPECT_NE(markdown.find("### 2.2 成员分工与优势互补\n待补\n"), std::string::npos) << markdown;
}

// ---- failures shared by the routes

TEST_F(ReportApi, EveryRouteAnswersNotFoundForAWorkshopThatDoesNotLoad) {
  std::ofstream(workshop_file("ws-broken"), std::ios::binary) << "{\"id\": ";
  for (const std::string id : {"ws-missing", "ws-broken", "%E4%B8%AD"}) {
    for (const RawResponse& reply :
         {generate(Json::object(), id), put_report({{"markdown", "x"}}, id),
          post_fact({{"id", "2.1"}}, id), download(id)}) {
      EXPECT_EQ(reply.status, 404) << id;
      EXPECT_EQ(reply.json(), error_body("未找到工作坊")) << id;
    }
  }
}

TEST_F(ReportApi, AFailedSaveIsReportedAndWritesNoSnapshot) {
  // Loaded by its file name, but without the `id` a save needs.
  Json document = workshop();
  document.erase("id");
  const std::string before = store(document);
  for (const RawResponse& reply : {generate({{"useLocalModel", false}}),
                                   put_report({{"markdown", "新报告"}, {"confirmed", true}}),
                                   post_fact({{"id", "2.1"}, {"value", "新分工"}})}) {
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(reply.json(), error_body("缺少工作坊编号"));
  }
  EXPECT_EQ(read_file_bytes(workshop_file()), before);
  EXPECT_FALSE(fs::exists(server.dir() / "output" / "default"));
  EXPECT_FALSE(fs::exists(snapshot_dir()));
}

// ---- editing

TEST_F(ReportApi, MarkdownAndConfirmationAreAppliedIndependently) {
  Json document = workshop();
  document["report"]["confirmed"] = false;
  store(document);

  struct Step {
    const char* name;
    Json body;
    Json markdown;
    bool confirmed;
  };
  const Step steps[] = {
      {"confirm while the markdown is null", {{"confirmed", true}}, nullptr, true},
      {"a null markdown and a text confirmed change nothing",
       {{"markdown", nullptr}, {"confirmed", "false"}},
       nullptr,
       true},
      {"markdown alone keeps the confirmation", {{"markdown", "  # 报告\n"}}, "  # 报告\n", true},
      {"both at once", {{"markdown", ""}, {"confirmed", false}}, "", false},
      {"an empty object", Json::object(), "", false},
      {"a body that is not an object", Json::array({Json{{"confirmed", true}}}), "", false},
  };
  std::string last_stamp = stored()["updatedAt"];
  for (const Step& step : steps) {
    const RawResponse reply = put_report(step.body);
    ASSERT_EQ(reply.status, 200) << step.name << reply.body;
    Json body = reply.json();
    EXPECT_EQ(body.size(), 2u) << step.name;
    EXPECT_EQ(body["workshop"]["report"]["markdown"], step.markdown) << step.name;
    EXPECT_EQ(body["workshop"]["report"]["confirmed"], step.confirmed) << step.name;
    EXPECT_EQ(body["workshop"]["report"]["facts"], document["report"]["facts"]) << step.name;
    EXPECT_EQ(stored(), body["workshop"]) << step.name;
    EXPECT_NE(body["workshop"]["updatedAt"], last_stamp) << step.name;
    last_stamp = body["workshop"]["updatedAt"];

    const std::string output_dir = body["outputDir"];
    EXPECT_TRUE(output_dir.ends_with("/output/" + kId)) << output_dir;
    EXPECT_TRUE(fs::equivalent(output_dir, snapshot_dir())) << output_dir;
    EXPECT_EQ(read_file_bytes(snapshot_dir() / "workshop-snapshot.json"),
              to_pretty_json(body["workshop"]));
  }
  // The markdown file follows the markdown once it is a text.
  EXPECT_EQ(read_file_bytes(snapshot_dir() / "project-report.md"), "");
}

TEST_F(ReportApi, EditAndFactsStayBehindTheGate) {
  Json document = workshop();
  document["steps"][5]["confirmed"] = false;
  const std::string before = store(document);
  for (const RawResponse& reply :
       {put_report({{"markdown", "x"}}), post_fact({{"id", "2.1"}, {"value", "x"}}),
        post_fact({{"id", "  "}})}) {  // the gate comes before the id check
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.json(), error_body("请先确认前六步。"));
  }
  store(Json::array());
  EXPECT_EQ(put_report({{"markdown", "x"}}).status, 403);
  EXPECT_EQ(post_fact({{"id", "2.1"}}).status, 403);

  store(document);
  EXPECT_EQ(read_file_bytes(workshop_file()), before);
  EXPECT_FALSE(fs::exists(snapshot_dir()));
}

TEST_F(ReportApi, AReportThatIsNotAnObjectIsReplacedOnEdit) {
  Json document = workshop();
  document["report"] = Json::array({"旧"});
  store(document);
  ASSERT_EQ(put_report({{"confirmed", true}}).status, 200);
  EXPECT_EQ(stored()["report"], (Json{{"confirmed", true}}));

  document["report"] = {{"facts", "旧"}, {"markdown", "保留"}};
  store(document);
  ASSERT_EQ(post_fact({{"id", "4.6"}, {"value", "试点"}}).status, 200);
  EXPECT_EQ(stored()["report"], (Json{{"facts", {{"4.6", "试点"}}}, {"markdown", "保留"}}));
}

// ---- facts

TEST_F(ReportApi, FactsAreStoredUnderTheTrimmedIdWithoutASnapshot) {
  Json document = workshop();
  document["report"]["facts"] = Json::object();
  store(document);
  struct Case {
    Json body;
    std::string id;
    std::string value;
  };
  const Case cases[] = {
      {{{"id", " 2.1\u3000"}}, "2.1", "待补"},
      {{{"id", "4.6"}, {"value", ""}}, "4.6", ""},
      {{{"id", "5.2"}, {"value", 52}}, "5.2", "待补"},
      {{{"id", "5.2"}, {"value", " 复测通过率 80%\n"}}, "5.2", " 复测通过率 80%\n"},
      {{{"id", "自定义"}, {"value", "任意编号"}}, "自定义", "任意编号"},
  };
  Json expected = Json::object();
  for (const Case& c : cases) {
    const RawResponse reply = post_fact(c.body);
    ASSERT_EQ(reply.status, 200) << c.body << reply.body;
    expected[c.id] = c.value;
    Json body = reply.json();
    EXPECT_EQ(body.size(), 1u);
    EXPECT_EQ(body["workshop"]["report"]["facts"], expected) << c.body;
    EXPECT_EQ(stored(), body["workshop"]);
  }
  EXPECT_FALSE(fs::exists(snapshot_dir()));
}

TEST_F(ReportApi, AFactNeedsANonBlankTextId) {
  const std::string before = store(workshop());
  for (const Json& body : {Json::object(), Json{{"id", 2.1}}, Json{{"id", " \t\u3000"}},
                           Json{{"value", "x"}}, Json::array({"2.1"})}) {
    const RawResponse reply = post_fact(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.json(), error_body("缺少报告补充项编号")) << body;
  }
  EXPECT_EQ(read_file_bytes(workshop_file()), before);
}

TEST_F(ReportApi, FactsFillTheirSectionsOfTheNextReport) {
  Json document = workshop();
  document["members"] = "";
  document["report"]["facts"] = Json::object();
  store(document);
  for (const auto& [id, value] :
       {std::pair{"2.1", "李明访谈、王芳原型"}, std::pair{"4.6", "已在初一年级试点两周"},
        std::pair{"5.2", "排队时间降到 6 分钟"}}) {
    ASSERT_EQ(post_fact({{"id", id}, {"value", value}}).status, 200);
  }
  const RawResponse reply = generate({{"useLocalModel", false}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string markdown = reply.json()["workshop"]["report"]["markdown"];
  // Without members the division of work stands in section 2.1 too.
  EXPECT_NE(
      markdown.find("### 2.1 团队成员与专业背景\n李明访谈、王芳原型\n\n### 2.2 成员分工与优势互补\n"
                    "李明访谈、王芳原型\n"),
      std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("### 4.6 实施：在真实场景中试点与交付\n已在初一年级试点两周\n"),
            std::string::npos);
  EXPECT_NE(markdown.find("### 5.2 目标达成情况与成效证据\n排队时间降到 6 分钟\n"),
            std::string::npos);
  EXPECT_EQ(markdown.find("待补"), std::string::npos);
}

// ---- download

TEST_F(ReportApi, TheDownloadIsTheStoredMarkdownAsAFile) {
  Json document = workshop();
  document["steps"][0]["confirmed"] = false;  // no gate on the download
  document["report"]["markdown"] = "# 报告\n正文 {} \r\n";
  const std::string before = store(document);

  const RawResponse reply = download();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "# 报告\n正文 {} \r\n");
  EXPECT_EQ(*reply.header("Content-Type"), "text/markdown; charset=utf-8");
  const std::string disposition = *reply.header("Content-Disposition");
  EXPECT_EQ(disposition, "attachment; filename=\"project-report.md\"");
  EXPECT_EQ(disposition.size(), 40u);
  EXPECT_EQ(*reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(read_file_bytes(workshop_file()), before);  // nothing saved
}

TEST_F(ReportApi, TheDownloadNeedsNonBlankMarkdown) {
  for (const Json& markdown : {Json(nullptr), Json(""), Json(" \n\t\u3000"), Json(12)}) {
    Json document = workshop();
    document["report"]["markdown"] = markdown;
    store(document);
    const RawResponse reply = download();
    EXPECT_EQ(reply.status, 404) << markdown;
    EXPECT_EQ(reply.json(), error_body("尚未生成项目报告")) << markdown;
  }
  for (const Json& document :
       {Json{{"id", kId}}, Json{{"id", kId}, {"report", "文本"}}, Json::array({1})}) {
    store(document);
    EXPECT_EQ(download().json(), error_body("尚未生成项目报告")) << document;
  }
}

}  // namespace
}  // namespace ondrel::test
