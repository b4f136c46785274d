// The step message route through the real server binary.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/workshop_document.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/server_fixture.hpp"
#include "support/stored_workshop.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kId = "ws-message1";

class StepMessageRoute : public testing::Test {
 protected:
  static Json fresh_workshop() {
    Json document = new_workshop_document("消息测试", "蓝队", "");
    document["id"] = kId;
    document["updatedAt"] = "2026-01-01T00:00:00+00:00";
    document["engine"]["model"] = "";
    return document;
  }
  std::string store(const Json& document) const { return workshop_.store(document); }
  fs::path file() const { return workshop_.file(); }
  std::string file_bytes() const { return workshop_.bytes(); }
  Json stored() const { return workshop_.parsed(); }

  RawResponse send(std::uint64_t idx, const Json& body, const std::string& id = kId) const {
    return server.json("POST",
                       "/api/workshops/" + id + "/steps/" + std::to_string(idx) + "/message", body);
  }
  Json model_engine() const { return {{"model", "qwen3.5:4b"}, {"port", ollama.port()}}; }

  TestServer server;
  FakeHttpService ollama;
  StoredWorkshop workshop_{server, kId};
};

TEST_F(StepMessageRoute, AnAnswerIsSavedAndRepliedWithTheDocument) {
  store(fresh_workshop());
  const RawResponse reply = send(0, {{"message", " 目标用户：护士\u3000"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json saved = stored();
  EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(saved["steps"][0]["fields"], (Json{{"目标用户", "护士"}}));
  EXPECT_EQ(saved["steps"][0]["notes"][0]["value"], "目标用户：护士");
  EXPECT_EQ(
      reply.body,
      R"({"aiPowered":false,"reply":"还需要补充：具体场景、遇到的问题。请先告诉我「具体场景」。",)"
      R"("workshop":)" +
          to_compact_json(saved) + "}");
  // The message route writes no snapshot.
  EXPECT_FALSE(fs::exists(server.dir() / "output" / kId));
}

TEST_F(StepMessageRoute, TheDiscoveryFlagJoinsTheReplyInKeyOrder) {
  Json document = fresh_workshop();
  document["steps"][0]["confirmed"] = true;
  document["steps"][1]["ready"] = true;
  store(document);
  const RawResponse reply = send(1, {{"message", "一句原话：怕漏项"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.body.starts_with(
      R"({"aiPowered":false,"generateDiscoveryCard":false,"reply":"请继续提交「当时情境：具体内容」。","workshop":{)"))
      << reply.body;
}

TEST_F(StepMessageRoute, RefusalsSaveNothing) {
  Json document = fresh_workshop();
  document["steps"][0]["confirmed"] = true;
  document["steps"][1]["confirmed"] = true;
  document["steps"][2]["confirmed"] = true;
  document["steps"][3]["ideas"]["phase"] = "start";
  const std::string before = store(document);
  struct Case {
    std::uint64_t idx;
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {4, R"({"message":"原型用途：演示"})", 400,
       R"({"error":"请先完成并确认第 04 步，再进入当前步骤。"})"},
      {0, R"({})", 400, R"({"error":"请输入内容后再发送。"})"},
      {0, R"({"message":5})", 400, R"({"error":"请输入内容后再发送。"})"},
      {0, R"(["目标用户：护士"])", 400, R"({"error":"请输入内容后再发送。"})"},
      {6, R"({"message":"你好"})", 400, R"({"error":"步骤不存在"})"},
      // The idea phase moved from start to sketch on the way; that is dropped.
      {3, R"({"message":"速写点子："})", 400, R"({"error":"请输入具体内容。"})"},
  };
  for (const Case& c : cases) {
    const RawResponse reply = server.request(
        "POST", "/api/workshops/" + kId + "/steps/" + std::to_string(c.idx) + "/message", c.body,
        {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(file_bytes(), before);
  }
  const RawResponse missing = send(0, {{"message", "你好"}}, "ws-nobody");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"未找到工作坊"})");
}

TEST_F(StepMessageRoute, AFailedSaveIsReported) {
  Json document = fresh_workshop();
  document.erase("id");
  const std::string before = store(document);
  const RawResponse reply = send(0, {{"message", "目标用户：护士"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"缺少工作坊编号"})");
  EXPECT_EQ(file_bytes(), before);
  // A document that is no object is answered as the handling sees it.
  const std::string array = to_pretty_json(Json::array({1}));
  write_file(file(), array);
  const RawResponse refused = send(0, {{"message", "你好"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"步骤不存在"})");
  EXPECT_EQ(file_bytes(), array);
}

TEST_F(StepMessageRoute, TheModelFromTheBodyOrTheDocumentAnswers) {
  ollama.on("POST", "/api/chat",
            chat_reply(to_compact_json(
                Json{{"fields", {{"目标用户", "护士"}}}, {"reply", "明白，关注护士。"}})));
  store(fresh_workshop());
  RawResponse reply = send(0, {{"message", "我们关注护士"}, {"engine", model_engine()}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json saved = stored();
  EXPECT_EQ(saved["steps"][0]["fields"], (Json{{"目标用户", "护士"}}));
  EXPECT_EQ(saved["steps"][0]["notes"][0]["aiPowered"], true);
  EXPECT_TRUE(reply.body.starts_with(
      R"({"aiPowered":true,"reply":"明白，关注护士。\n\n（还需补充：具体场景、遇到的问题）",)"))
      << reply.body;
  EXPECT_EQ(ollama.count("POST", "/api/chat"), 1u);

  // The document's engine serves when the body has none; the body's empty
  // model turns it off again.
  Json document = fresh_workshop();
  document["engine"] = model_engine();
  store(document);
  reply = send(0, {{"message", "我们关注护士"}});
  EXPECT_TRUE(reply.body.starts_with(R"({"aiPowered":true,)")) << reply.body;
  EXPECT_EQ(ollama.count("POST", "/api/chat"), 2u);
  reply = send(0, {{"message", "目标用户：老师"}, {"engine", {{"model", ""}}}});
  EXPECT_TRUE(reply.body.starts_with(R"({"aiPowered":false,)")) << reply.body;
  EXPECT_EQ(ollama.count("POST", "/api/chat"), 2u);
  EXPECT_EQ(stored()["steps"][0]["fields"]["目标用户"], "老师");
}

}  // namespace
}  // namespace ondrel::test
