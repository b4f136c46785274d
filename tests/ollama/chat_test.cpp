#include "ollama/chat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/http_test_client.hpp"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpService;
using test::FakeReply;
using Mode = FakeReply::Mode;

// A complete request that a test then changes in one place. Just the port number is taken from the
// service, so the service must still be alive when the call is made.
ChatRequest request_to(const FakeHttpService& service, std::string model = "qwen3.5:4b") {
  ChatRequest request;
  request.model = std::move(model);
  request.system = "系统";
  request.user = "用户";
  request.port = service.port();
  request.options.temperature = 0.35f;
  request.options.token_limit = 512;
  return request;
}

// The body is compared as a whole, so a new, missing or reordered key fails here. num_ctx, stream
// and think are in it although the test does not set them.
TEST(OllamaChat, SendsOneNonStreamingRequestWithSortedBody) {
  FakeHttpService ollama;
  ollama.on("POST", "/api/chat", test::chat_reply("好"));
  ChatRequest request = request_to(ollama, " qwen3.5:4b ");
  // A negative limit is passed on as it is and shows up as "num_predict":-1.
  request.options.token_limit = -1;

  auto answer = ollama_chat(request);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "好");

  ASSERT_EQ(ollama.requests().size(), 1u);
  const auto sent = *ollama.last("POST", "/api/chat");
  ASSERT_NE(sent.header("Content-Type"), nullptr);
  EXPECT_EQ(*sent.header("Content-Type"), "application/json");
  // The model goes out with its blanks; the temperature is the float widened.
  EXPECT_EQ(sent.body,
            R"({"messages":[{"content":"系统","role":"system"},{"content":"用户","role":"user"}],)"
            R"("model":" qwen3.5:4b ","options":{"num_ctx":8192,"num_predict":-1,)"
            R"("temperature":0.3499999940395355},"stream":false,"think":false})");
}

TEST(OllamaChat, SendsFormatOnlyWithASchema) {
  FakeHttpService ollama;
  ollama.on("POST", "/api/chat", test::chat_reply("{}"));
  ChatRequest request = request_to(ollama);
  request.options.format = Json{{"type", "object"}, {"required", Json::array({"a"})}};

  ASSERT_TRUE(ollama_chat(request).ok());
  const std::string body = ollama.last("POST", "/api/chat")->body;
  // rfind with position 0 asks whether the body begins with this text. Keys are sorted at each
  // level, so "format" comes before "messages", and "required" before "type" although the schema
  // was built the other way round.
  EXPECT_EQ(body.rfind(R"({"format":{"required":["a"],"type":"object"},"messages":)", 0), 0u)
      << body;

  request.options.format.reset();
  ASSERT_TRUE(ollama_chat(request).ok());
  // Without a schema the key is left out altogether, not sent as null.
  EXPECT_EQ(ollama.last("POST", "/api/chat")->body.find("format"), std::string::npos);
}

// 0.35 has no exact float, and the nearest one widened to double prints as 0.3499999940395355;
// 0.25 and 0.5 are exact and stay short. JSON has no NaN or infinity, so those go out as null.
TEST(OllamaChat, WritesTheTemperatureAsTheWidenedFloat) {
  const struct {
    float temperature;
    const char* expected;
  } cases[] = {
      {0.35f, "0.3499999940395355"},
      {0.2f, "0.20000000298023224"},
      {0.25f, "0.25"},
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  FakeHttpService ollama;
  ollama.on("POST", "/api/chat", test::chat_reply(""));
  for (const auto& c : cases) {
    ChatRequest request = request_to(ollama);
    request.options.temperature = c.temperature;
    ASSERT_TRUE(ollama_chat(request).ok());
    const std::string body = ollama.last("POST", "/api/chat")->body;
    // The closing brace pins the end of the number, as temperature is the last key in options.
    // Without it "0.5" would also match a longer number that starts the same way.
    EXPECT_NE(body.find(std::string(R"("temperature":)") + c.expected + "}"), std::string::npos)
        << c.expected << " in " << body;
  }
}

TEST(OllamaChat, BlankModelSendsNothing) {
  FakeHttpService ollama;
  // U+3000 is the ideographic space, which counts as blank like the ASCII ones. Blanks matter just
  // for this check: a name with blanks around it is sent unchanged.
  for (const char* model : {"", "   ", "\u3000\u3000", " \t\n"}) {
    auto answer = ollama_chat(request_to(ollama, model));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "未指定本地模型");
    auto json = ollama_chat_json(request_to(ollama, model));
    ASSERT_FALSE(json.ok());
    // The same text as from ollama_chat, without the prefix for a failed parse.
    EXPECT_EQ(json.error(), "未指定本地模型");
  }
  EXPECT_TRUE(ollama.requests().empty());
}

// An "error" ends the call only when it is text; 5 and null are passed over and the message is
// read. Missing or non-text content gives an empty answer, not a failure. A status such as 404,
// 500 or 302 decides before the body is looked at, so the 404 row does not show its error text.
TEST(OllamaChat, ReadsTheReply) {
  const struct {
    const char* name;
    FakeReply reply;
    bool ok;
    std::string expected;  // the answer, or the error text
  } cases[] = {
      {"content trimmed", test::chat_reply("\u3000 你好 \n"), true, "你好"},
      {"error text", test::chat_error_reply("model not loaded"), false,
       "Ollama 推理错误：model not loaded"},
      {"error not text", FakeReply::json(200, R"({"error":5,"message":{"content":"  好  "}})"),
       true, "好"},
      {"error null", FakeReply::json(200, R"({"error":null,"message":{"content":"a"}})"), true,
       "a"},
      {"no message", FakeReply::json(200, R"({"done":true})"), true, ""},
      {"content not text", FakeReply::json(200, R"({"message":{"content":7}})"), true, ""},
      {"reply an array", FakeReply::json(200, R"([1,2])"), true, ""},
      {"chunked", FakeReply{200, "", {}, R"({"message":{"content":"分块"}})", Mode::chunked}, true,
       "分块"},
      {"404 with error body", test::chat_error_reply("model 'x' not found", 404), false,
       "Ollama HTTP 404 Not Found"},
      {"500", FakeReply::json(500, "oops"), false, "Ollama HTTP 500 Internal Server Error"},
      {"unknown status", FakeReply::json(599, "{}"), false,
       "Ollama HTTP 599 <unknown status code>"},
      {"redirect not followed", FakeReply::redirect("/api/other"), false, "Ollama HTTP 302 Found"},
      {"not JSON", FakeReply::json(200, "<html>busy</html>"), false,
       parse_json("<html>busy</html>").error()},
      {"two values", FakeReply::json(200, R"({"message":{}} {})"), false,
       parse_json(R"({"message":{}} {})").error()},
      {"too deep", FakeReply::json(200, std::string(200, '[') + std::string(200, ']')), false,
       parse_json(std::string(200, '[') + std::string(200, ']')).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row, so that the count of requests below belongs to this row alone.
    FakeHttpService ollama;
    ollama.on("POST", "/api/chat", c.reply);
    // The redirect's target would answer well, so a client that followed it would return
    // "followed" and be seen to send two requests.
    ollama.on("POST", "/api/other", test::chat_reply("followed"));
    auto answer = ollama_chat(request_to(ollama));
    ASSERT_EQ(answer.ok(), c.ok) << (answer.ok() ? *answer : answer.error());
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), c.expected);
    EXPECT_EQ(ollama.requests().size(), 1u);
  }
}

TEST(OllamaChat, NeverReadsTheBodyOfAFailedStatus) {
  FakeHttpService ollama;
  // The status and headers arrive but the body never does. Reading it would block until the 5 s
  // deadline, so an answer within 2 s shows that the body was left alone.
  FakeReply stalled = FakeReply::with_mode(Mode::hang_after_headers, R"({"error":"busy"})");
  stalled.status = 503;
  ollama.on("POST", "/api/chat", stalled);
  const auto start = std::chrono::steady_clock::now();
  auto answer = ollama_chat(request_to(ollama), 5s);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Ollama HTTP 503 Service Unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(OllamaChat, TransportFailuresCarryTheClientText) {
  const auto prefix = std::string("本地模型请求失败：");
  {
    SCOPED_TRACE("refused");
    ChatRequest request;
    request.model = "m";
    // Kept in scope until the call has returned, since the port is its own.
    const test::RefusingPort refusing;
    request.port = refusing.port();
    auto answer = ollama_chat(request);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().rfind(prefix, 0), 0u) << answer.error();
    // Something must follow the prefix; its wording belongs to the client and is not fixed here.
    EXPECT_GT(answer.error().size(), prefix.size());
  }
  {
    SCOPED_TRACE("closed without a reply");
    FakeHttpService ollama;
    ollama.on("POST", "/api/chat", FakeReply::with_mode(Mode::close_immediately));
    auto answer = ollama_chat(request_to(ollama));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().rfind(prefix, 0), 0u) << answer.error();
  }
  {
    SCOPED_TRACE("no reply within the deadline");
    FakeHttpService ollama;
    ollama.on("POST", "/api/chat", FakeReply::with_mode(Mode::hang_before_reply));
    const auto start = std::chrono::steady_clock::now();
    // The deadline is the 400 ms given here, and the fake holds the connection without replying,
    // so the deadline is what ends the call.
    auto answer = ollama_chat(request_to(ollama), 400ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().rfind(prefix, 0), 0u) << answer.error();
    // libcurl's own timer may fire a little before ours reads 400 ms.
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 3s);
  }
}

// Once the headers have arrived, a failure is reported in the client's words without the prefix
// used for failed requests.
TEST(OllamaChat, BodyReadFailuresCarryTheClientTextAlone) {
  {
    SCOPED_TRACE("body never arrives");
    FakeHttpService ollama;
    // The headers come through at once, so the deadline runs out in the read of the body.
    ollama.on("POST", "/api/chat", FakeReply::with_mode(Mode::hang_after_headers, "{}"));
    const auto start = std::chrono::steady_clock::now();
    auto answer = ollama_chat(request_to(ollama), 400ms);
    ASSERT_FALSE(answer.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("本地模型请求失败"), std::string::npos);
  }
  {
    SCOPED_TRACE("body without end stops at the cap");
    FakeHttpService ollama;
    ollama.on("POST", "/api/chat", FakeReply::with_mode(Mode::endless_body));
    // The long deadline gives the body time to reach the cap of 67108864 bytes, which is 64 × 1024
    // × 1024; with a short one the call could end as a timeout instead.
    auto answer = ollama_chat(request_to(ollama), 30s);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "response body exceeds 67108864 bytes");
  }
}

// Leading "```json" marks go first, as many as there are, then leading "```", then trailing "```".
// So "```json```{"a":1}" loses one mark in each of the first two steps and parses. The marks are
// matched with their case: "```JSON" loses just its backticks, and "JSON" stays in front of the
// object. Any JSON value is accepted, also a bare text or number, but nothing may follow it.
TEST(OllamaChatJson, StripsFencesInOrderThenParsesStrictly) {
  const Json object = {{"a", 1}};
  const struct {
    const char* content;
    std::optional<Json> expected;  // nullopt: the parse fails
    // Null in the rows that parse, where it is not read.
    const char* left;              // what the parser is given when it fails
  } cases[] = {
      {"```json\n{\"a\":1}\n```", object, nullptr},
      {"```json{\"a\":1}```", object, nullptr},
      {"```json```json\n{\"a\":1}\n```", object, nullptr},
      {"```\n{\"a\":1}\n``````", object, nullptr},
      {"```json```{\"a\":1}", object, nullptr},
      {"  {\"a\":1}  ", object, nullptr},
      {"[1,\"x\"]", Json::array({1, "x"}), nullptr},
      {"\"只是文字\"", Json("只是文字"), nullptr},
      {"42", Json(42), nullptr},
      {"```JSON\n{\"a\":1}\n```", std::nullopt, "JSON\n{\"a\":1}"},
      // No blanks go between the steps: the fence after the line feed stays.
      {"```json\n```{\"a\":1}", std::nullopt, "```{\"a\":1}"},
      {"{\"a\":1} 以上", std::nullopt, "{\"a\":1} 以上"},
      {"", std::nullopt, ""},
  };
  FakeHttpService ollama;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // One reply is queued for each row and used up by the call right after it.
    ollama.push("POST", "/api/chat", test::chat_reply(c.content));
    auto value = ollama_chat_json(request_to(ollama));
    if (c.expected) {
      ASSERT_TRUE(value.ok()) << value.error();
      EXPECT_EQ(*value, *c.expected);
    } else {
      ASSERT_FALSE(value.ok());
      // Comparing with the parser's error for `left` checks which text reached the parser, not
      // just that the parse failed.
      EXPECT_EQ(value.error(), "JSON 解析失败：" + parse_json(c.left).error());
    }
  }
}

// A reply without a message is an empty answer to ollama_chat, and it is the parse of that empty
// text which fails here. A failure of the chat itself keeps its own text and gets no parse prefix.
TEST(OllamaChatJson, MissingMessageFailsTheParseAndChatErrorsPassUnchanged) {
  FakeHttpService ollama;
  ollama.push("POST", "/api/chat", FakeReply::json(200, R"({"done":true})"));
  auto missing = ollama_chat_json(request_to(ollama));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("JSON 解析失败：", 0), 0u) << missing.error();

  ollama.push("POST", "/api/chat", test::chat_error_reply("gpu lost"));
  auto failed = ollama_chat_json(request_to(ollama));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Ollama 推理错误：gpu lost");
}

TEST(EngineSettings, TakesEachKeyFromTheBodyFirst) {
  const Json document = {{"engine", {{"model", "qwen3.5:4b"}, {"port", 11500}}}};
  const struct {
    const char* name;
    Json body;
    Json fallback;
    std::string model;
    std::uint16_t port;
  } cases[] = {
      {"body wins",
       {{"engine", {{"model", "llama3"}, {"port", 12000}}}},
       document,
       "llama3",
       12000},
      {"empty model in the body", {{"engine", {{"model", ""}}}}, document, "", 11500},
      {"negative port falls back", {{"engine", {{"port", -1}}}}, document, "qwen3.5:4b", 11500},
      {"fractional port falls back",
       {{"engine", {{"port", 8080.0}}}},
       document,
       "qwen3.5:4b",
       11500},
      {"text port falls back", {{"engine", {{"port", "8080"}}}}, document, "qwen3.5:4b", 11500},
      {"model not text falls back", {{"engine", {{"model", 3}}}}, document, "qwen3.5:4b", 11500},
      {"low 16 bits", {{"engine", {{"port", 65537}}}}, document, "qwen3.5:4b", 1},
      {"65536 is 0", {{"engine", {{"port", 65536}}}}, document, "qwen3.5:4b", 0},
      {"neither", Json::object(), Json::array(), "", 11434},
      {"engine not an object", {{"engine", "x"}}, {{"engine", nullptr}}, "", 11434},
      {"body not an object", Json::array({1}), document, "qwen3.5:4b", 11500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineSettings settings = engine_settings(c.body, c.fallback);
    EXPECT_EQ(settings.model, c.model);
    EXPECT_EQ(settings.port, c.port);
  }
}

}  // namespace
}  // namespace ondrel
