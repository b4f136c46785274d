#include "ollama/status.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/http_test_client.hpp"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpService;
using test::FakeReply;

// Keeps order and duplicates, so comparing the names also checks the order of the models.
std::vector<std::string> names_of(const std::vector<LocalModelInfo>& models) {
  std::vector<std::string> names;
  for (const auto& model : models) names.push_back(model.name);
  return names;
}

// Each model gets size 1 and blank texts, because only names and their order matter to the choice
// of the active model.
std::vector<LocalModelInfo> listed(std::initializer_list<const char*> names) {
  std::vector<LocalModelInfo> models;
  for (const char* name : names) models.push_back({name, 1, "", ""});
  return models;
}

TEST(OllamaTags, KeepsOnlyLocalChatModelsInOrder) {
  const std::string digest71 = "sha256:" + std::string(64, 'a');
  const Json reply = {
      {"models",
       Json::array({
           {{"name", "qwen3.5:9b"},
            {"size", 6600000000u},
            {"digest", digest71},
            {"modified_at", "2025-05-01T10:00:00+08:00"},
            {"details", {{"family", "qwen"}}}},
           {{"name", ""}, {"size", 1}},
           {{"name", 5}, {"size", 1}},
           {{"size", 1}},
           {{"name", "size zero"}, {"size", 0}},
           {{"name", "size negative"}, {"size", -1}},
           {{"name", "size fraction"}, {"size", 1.5}},
           {{"name", "size float"}, {"size", 2.0}},
           {{"name", "size text"}, {"size", "1"}},
           {{"name", "no size"}},
           {{"name", "cloud host"}, {"size", 1}, {"remote_host", "https://ollama.invalid"}},
           {{"name", "cloud model"}, {"size", 1}, {"remote_model", "gpt-oss:120b"}},
           {{"name", "remote not text"},
            {"size", 1},
            {"remote_host", nullptr},
            {"remote_model", 3}},
           {{"name", "nomic-EMBED-text"}, {"size", 1}},
           {{"name", "mxbai-embed-large"}, {"size", 1}},
           "llama3:8b",
           {{"name", "llama3:8b"}, {"size", 1}, {"digest", "sha256:ab"}, {"modified_at", 7}},
           {{"name", "qwen3.5:9b"}, {"size", 2}, {"digest", 12}},
       })}};

  const auto models = local_chat_models(reply);
  EXPECT_EQ(names_of(models),
            (std::vector<std::string>{"qwen3.5:9b", "remote not text", "llama3:8b", "qwen3.5:9b"}));
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(to_json(models[0]), (Json{{"digest", "sha256:aaaaa"},
                                      {"modified_at", "2025-05-01T10:00:00+08:00"},
                                      {"name", "qwen3.5:9b"},
                                      {"size", 6600000000u}}));
  EXPECT_EQ(to_compact_json(to_json(models[2])),
            R"({"digest":"sha256:ab","modified_at":"","name":"llama3:8b","size":1})");
  EXPECT_EQ(models[3].digest, "");
}

TEST(OllamaTags, ReplyWithoutAModelsArrayIsAnEmptyList) {
  // Covers a missing key, a models value of the wrong type, and replies that are no object at all.
  // None of them is an error.
  for (const Json& reply : {Json::object(), Json{{"models", Json::object()}}, Json::array(),
                            Json("models"), Json{{"models", nullptr}}}) {
    EXPECT_TRUE(local_chat_models(reply).empty()) << reply;
  }
}

TEST(OllamaTags, ChoosesTheActiveModel) {
  // The cases fix an order of preference: an exact match with the request, then qwen3.5:4b
  // wherever it stands in the list, then another name beginning with qwen3.5 in lower case, then
  // the first model. Thus "Qwen3.5:9b" loses to "qwen3.5-coder", and an empty list gives an empty
  // name even when a model was asked for.
  const struct {
    std::vector<LocalModelInfo> models;
    const char* requested;
    const char* active;
  } cases[] = {
      {listed({"qwen3.5:9b", "qwen3.5:4b"}), "", "qwen3.5:4b"},
      {listed({"llama3:8b", "qwen3.5:9b"}), "", "qwen3.5:9b"},
      {listed({"llama3:8b"}), "", "llama3:8b"},
      {listed({"llama3:8b", "qwen3.5:4b"}), "llama3:8b", "llama3:8b"},
      {listed({"llama3:8b", "qwen3.5:4b"}), "mistral", "qwen3.5:4b"},
      {listed({"llama3:8b", "qwen3.5:4b"}), "LLAMA3:8B", "qwen3.5:4b"},
      {listed({"llama3:8b", "gemma"}), "Qwen3.5:4b", "llama3:8b"},
      {listed({"Qwen3.5:9b", "qwen3.5-coder"}), "", "qwen3.5-coder"},
      {listed({}), "llama3:8b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(names_of(c.models)) + " asked " + c.requested);
    EXPECT_EQ(choose_active_model(c.models, c.requested), c.active);
  }
}

TEST(OllamaTags, AsksTheServiceAndReportsItsFailures) {
  FakeHttpService ollama;
  ollama.on("GET", "/api/tags", test::tags_reply(Json::array({{{"name", "a"}, {"size", 1}}})));
  auto models = ollama_list_tags(ollama.port());
  ASSERT_TRUE(models.ok()) << models.error();
  EXPECT_EQ(names_of(*models), std::vector<std::string>{"a"});
  // Reading the last request is fine here because the list has just arrived, so one was received.
  const auto sent = *ollama.last("GET", "/api/tags");
  EXPECT_EQ(sent.target, "/api/tags");
  EXPECT_TRUE(sent.body.empty());

  // The redirect is not followed: 302 is reported as a failure like any other status that is not a
  // success. For a broken body the parser's own message is passed on unchanged.
  const struct {
    FakeReply reply;
    std::string error;
  } failures[] = {
      {FakeReply::json(500, R"({"error":"x"})"), "Ollama HTTP 500 Internal Server Error"},
      {FakeReply::redirect("/api/tags2"), "Ollama HTTP 302 Found"},
      {FakeReply::json(200, "not json"), parse_json("not json").error()},
  };
  for (const auto& c : failures) {
    FakeHttpService failing;
    failing.on("GET", "/api/tags", c.reply);
    auto failed = ollama_list_tags(failing.port());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
  }

  const test::RefusingPort refusing;
  const std::uint16_t closed = refusing.port();
  auto refused = ollama_list_tags(closed);
  ASSERT_FALSE(refused.ok());
  const std::string prefix =
      "无法连接本地 Ollama (http://127.0.0.1:" + std::to_string(closed) + "/api/tags): ";
  // rfind with position 0 tests for a prefix. The system's reason that follows can vary, so it
  // only has to be present, which the size check covers.
  EXPECT_EQ(refused.error().rfind(prefix, 0), 0u) << refused.error();
  EXPECT_GT(refused.error().size(), prefix.size());
}

TEST(OllamaEngineStatus, ReportsTheThreeStates) {
  FakeHttpService ollama;
  ollama.push("GET", "/api/tags",
              test::tags_reply(Json::array(
                  {{{"name", "llama3:8b"}, {"size", 5}}, {{"name", "qwen3.5:9b"}, {"size", 6}}})));
  EngineStatus ready = ollama_engine_status(ollama.port(), "");
  EXPECT_EQ(to_json(ready),
            (Json{{"activeModel", "qwen3.5:9b"},
                  {"message", "本地引擎就绪 · qwen3.5:9b"},
                  {"models", Json::array({to_json(ready.models[0]), to_json(ready.models[1])})},
                  {"ok", true},
                  {"port", ollama.port()}}));
  EXPECT_EQ(names_of(ready.models), (std::vector<std::string>{"llama3:8b", "qwen3.5:9b"}));

  ollama.push("GET", "/api/tags",
              test::tags_reply(Json::array({{{"name", "bge-embed"}, {"size", 5}}})));
  EngineStatus empty = ollama_engine_status(ollama.port(), "bge-embed");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.models.empty());
  EXPECT_EQ(empty.active_model, "");
  EXPECT_EQ(empty.message, "本地 Ollama 已连接，但未检测到对话模型权重");

  ollama.push("GET", "/api/tags", FakeReply::json(404, "{}"));
  EngineStatus missing = ollama_engine_status(ollama.port(), "llama3:8b");
  EXPECT_EQ(to_json(missing),
            (Json{{"activeModel", ""},
                  {"message",
                   "未检测到 127.0.0.1:" + std::to_string(ollama.port()) + " 上的本地 Ollama 引擎"},
                  {"models", Json::array()},
                  {"ok", false},
                  {"port", ollama.port()}}));
}

TEST(OllamaEngineStatus, GivesUpOnAServiceThatNeverAnswersAfterFiveSeconds) {
  FakeHttpService ollama;
  ollama.on("GET", "/api/tags", FakeReply::with_mode(FakeReply::Mode::hang_before_reply));
  const auto start = std::chrono::steady_clock::now();
  EngineStatus status = ollama_engine_status(ollama.port(), "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(status.ok);
  // The limit is five seconds; 100 ms of slack below it allows for timer differences, and the
  // looser upper bound for a busy machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
}

}  // namespace
}  // namespace ondrel
