// The prototype image of step 4, through the real server binary against the
// stand-in image engine and a fake language model.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/workshop_document.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/held_port.hpp"
#include "support/server_fixture.hpp"
#include "support/stand_in_engine.hpp"
#include "support/stored_workshop.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kId = "ws-image01";

constexpr std::string_view kInterfaceStyle =
    "clean modern UI dashboard wireframe mockup, flat vector interface design, crisp minimal "
    "layout, soft neutral background, high readability";
constexpr std::string_view kProductStyle =
    "isometric architectural and industrial product concept illustration, bright studio "
    "lighting, clean diagram, no text";
constexpr std::string_view kStoryboardStyle =
    "3x3 grid comic storyboard illustration, 9 square panels, warm modern animation illustration "
    "style, NO text, NO subtitles, NO speech bubbles";
constexpr std::string_view kFallbackTail =
    ", design thinking prototype concept for modern smart campus and collaborative service";

std::string fallback_prompt(std::string_view style) {
  return std::string(style) + std::string(kFallbackTail);
}

class PrototypeImageApi : public ::testing::Test {
 protected:
  // A workshop whose first four steps are confirmed and whose brief is filled;
  // its chat model is set but blank, so only a test that names one calls it.
  Json workshop() const {
    Json document = new_workshop_document("原型测试", "绿队", "");
    document["id"] = kId;
    document["updatedAt"] = "2026-01-01T00:00:00+00:00";
    document["engine"] = {{"model", " \u3000"}, {"port", ollama_.port()}};
    for (std::size_t j = 0; j < 4; ++j) document["steps"][j]["confirmed"] = true;
    document["steps"][3]["fields"] = {{"一句话点子", "共享雨伞柜"}};
    document["steps"][4]["fields"] = {{"原型用途", " 验证借还流程"},
                                      {"展示图说明", "校门口的智能柜"}};
    return document;
  }
  std::string store(const Json& document) const { return file_.store(document); }
  std::string file_bytes() const { return file_.bytes(); }
  Json stored() const { return file_.parsed(); }

  // The body with the stand-in's port unless it names its own.
  RawResponse generate(Json body = Json::object(), const std::string& id = kId) const {
    if (body.is_object() && !body.contains("imagePort")) body["imagePort"] = engine_.port();
    return server_.json("POST", "/api/workshops/" + id + "/steps/4/generate-image", body);
  }
  void engine_answers(int status, std::string_view body) const {
    engine_.set_reply("/api/generate", status, body);
  }
  std::vector<Json> engine_requests() const { return stand_in_requests(log(), "/api/generate"); }
  // The request body the engine received last, parsed.
  Json last_sent() const {
    const auto requests = engine_requests();
    return requests.empty() ? Json(nullptr) : requests.back()["body"];
  }
  fs::path log() const { return logs_.path() / "engine.jsonl"; }

  TempFolder logs_{"ondrel-image-log-"};
  StandInEngine engine_{log()};
  FakeHttpService ollama_;
  TestServer server_;
  StoredWorkshop file_{server_, kId};
};

// ---- the happy paths

TEST_F(PrototypeImageApi, WithoutAModelTheFallbackPromptIsDrawnAndStored) {
  store(workshop());
  engine_answers(200, R"({"image_base64":"iVBORw0K","mime_type":"image/jpeg","elapsed_ms":3456,)"
                      R"("model":"SD-test","extra":true})");
  const RawResponse reply = generate();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(ollama_.count("POST", "/api/chat"), 0u);

  // The exact bytes the engine received: sorted keys, the guidance scale as a
  // floating-point number, the interface size.
  const auto requests = engine_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(text_at(requests[0], {"method"}), "POST");
  EXPECT_EQ(
      text_at(requests[0], {"raw"}),
      R"({"guidance_scale":1.5,"height":512,)"
      R"("negative_prompt":"blurry, low quality, distorted, watermark, ugly, text, letters, subtitle",)"
      R"("prompt":")" +
          fallback_prompt(kInterfaceStyle) + R"(","steps":6,"width":768})");

  const Json saved = stored();
  const Json& step = saved["steps"][4];
  EXPECT_EQ(step["prototypeImage"], 0);
  EXPECT_EQ(step["customPrototypeImage"], "data:image/jpeg;base64,iVBORw0K");
  EXPECT_EQ(step["generatedPrompt"], fallback_prompt(kInterfaceStyle));
  ASSERT_EQ(step["notes"].size(), 1u);
  const Json& note = step["notes"][0];
  EXPECT_EQ(note["value"], "🎨 使用本地 SD 1.5 + LCM 生成原型主图");
  EXPECT_EQ(note["reply"],
            "已由本机 SD 1.5 + LCM 极速生成原型主图（耗时 3.5 秒），右侧原型展示板已自动更新。");
  EXPECT_EQ(note["aiPowered"], true);
  EXPECT_TRUE(note["timestamp"].get<std::string>().ends_with("+00:00"));
  EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");

  const Json expected = {{"dataUrl", "data:image/jpeg;base64,iVBORw0K"},
                         {"elapsedMs", 3456},
                         {"englishPrompt", fallback_prompt(kInterfaceStyle)},
                         {"model", "SD-test"},
                         {"workshop", saved}};
  EXPECT_EQ(reply.body, to_compact_json(expected));
  EXPECT_FALSE(fs::exists(server_.dir() / "output" / kId)) << "no snapshot";
}

TEST_F(PrototypeImageApi, TheModelWritesThePromptFromTheBrief) {
  Json document = workshop();
  document["steps"][4]["prototypeImage"] = 2;
  store(document);
  ollama_.on("POST", "/api/chat", chat_reply("  3x3 storyboard, umbrella locker, students \n"));
  const RawResponse reply =
      generate({{"engine", {{"model", " qwen3.5:4b "}, {"port", ollama_.port()}}}});
  ASSERT_EQ(reply.status, 200) << reply.body;

  const auto chat = ollama_.last("POST", "/api/chat");
  ASSERT_TRUE(chat.has_value());
  const Json sent = parse_json(chat->body).value();
  EXPECT_EQ(sent["model"], " qwen3.5:4b ");
  EXPECT_EQ(sent["messages"][0]["content"],
            "You output only a single concise English Stable Diffusion prompt with no "
            "explanations.");
  EXPECT_EQ(sent["messages"][1]["content"],
            "Convert this Chinese design-thinking prototype brief into ONE concise English "
            "Stable Diffusion 1.5 prompt (max 50 words, comma-separated visual tags, no Chinese, "
            "no markdown):\nIdea: 共享雨伞柜\nPurpose:  验证借还流程\nVisual description: "
            "校门口的智能柜\nRequired style: " +
                std::string(kStoryboardStyle));
  EXPECT_EQ(to_compact_json(sent["options"]),
            R"({"num_ctx":8192,"num_predict":120,"temperature":0.30000001192092896})");
  EXPECT_FALSE(sent.contains("format"));

  EXPECT_EQ(last_sent()["prompt"], "3x3 storyboard, umbrella locker, students");
  EXPECT_EQ(last_sent()["height"], 768);
  EXPECT_EQ(reply.json()["englishPrompt"], "3x3 storyboard, umbrella locker, students");
  EXPECT_EQ(stored()["steps"][4]["generatedPrompt"], "3x3 storyboard, umbrella locker, students");
  EXPECT_EQ(stored()["steps"][4]["prototypeImage"], 2);
}

TEST_F(PrototypeImageApi, AModelThatFailsOrSaysNothingLeavesTheFallbackPrompt) {
  RefusingPort no_service;
  const struct {
    const char* name;
    std::optional<FakeReply> answer;  // none: nothing listens
  } cases[] = {
      {"an empty answer", chat_reply(" \n ")},
      {"an error status", chat_error_reply("model not found", 404)},
      {"a reported error", chat_error_reply("out of memory")},
      {"no service", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(workshop());
    std::uint16_t port = no_service.port();
    if (c.answer) {
      ollama_.on("POST", "/api/chat", *c.answer);
      port = ollama_.port();
    }
    const RawResponse reply = generate({{"engine", {{"model", "qwen3.5:4b"}, {"port", port}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["englishPrompt"], fallback_prompt(kInterfaceStyle));
    EXPECT_EQ(last_sent()["prompt"], fallback_prompt(kInterfaceStyle));
  }
  EXPECT_EQ(ollama_.count("POST", "/api/chat"), 3u);
}

TEST_F(PrototypeImageApi, TypeStepsAndPortAreReadFromTheBodyOrTheStoredType) {
  const struct {
    Json body;
    Json stored_type;
    std::string_view style;
    int height;
    int steps;
    Json type_after;
  } cases[] = {
      {Json::object(), 2, kStoryboardStyle, 768, 6, 2},
      {{{"prototypeType", 7}}, 2, kInterfaceStyle, 512, 6, 7},
      {{{"prototypeType", 1.0}}, 1, kProductStyle, 512, 6, 1},
      {{{"prototypeType", 1}}, 2, kProductStyle, 512, 6, 1},
      {{{"prototypeType", -2}}, 1, kInterfaceStyle, 512, 6, -2},
      {{{"prototypeType", "2"}}, nullptr, kInterfaceStyle, 512, 6, 0},
      // Above the signed range the stored type reads as 0.
      {Json::object(), 18446744073709551615ull, kInterfaceStyle, 512, 6, 0},
      {{{"steps", 2}}, 0, kInterfaceStyle, 512, 4, 0},
      {{{"steps", 12}}, 0, kInterfaceStyle, 512, 8, 0},
      {{{"steps", -3}}, 0, kInterfaceStyle, 512, 4, 0},
      {{{"steps", 5}}, 0, kInterfaceStyle, 512, 5, 0},
      {{{"steps", 5.5}}, 0, kInterfaceStyle, 512, 6, 0},
      {{{"steps", "7"}}, 0, kInterfaceStyle, 512, 6, 0},
      // The low 16 bits of the port.
      {{{"imagePort", 65536 + engine_.port()}}, 0, kInterfaceStyle, 512, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_compact_json(c.body));
    Json document = workshop();
    document["steps"][4]["prototypeImage"] = c.stored_type;
    store(document);
    const std::size_t before = engine_requests().size();
    const RawResponse reply = generate(c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(engine_requests().size(), before + 1);
    const Json sent = last_sent();
    EXPECT_EQ(sent["prompt"], fallback_prompt(c.style));
    EXPECT_EQ(sent["width"], 768);
    EXPECT_EQ(sent["height"], c.height);
    EXPECT_EQ(sent["steps"], c.steps);
    EXPECT_EQ(stored()["steps"][4]["prototypeImage"], c.type_after);
  }
}

TEST_F(PrototypeImageApi, TheEnginesOptionalFieldsTakeTheirDefaults) {
  const struct {
    const char* reply;
    const char* data_url;
    std::uint64_t elapsed_ms;
    const char* model;
    const char* seconds;
  } cases[] = {
      {R"({"image_base64":""})", "data:image/png;base64,", 0, "SD 1.5 + LCM", "0.0"},
      {R"({"image_base64":"QQ==","elapsed_ms":1234.0,"model":""})", "data:image/png;base64,QQ==", 0,
       "", "0.0"},
      {R"({"image_base64":"QQ==","elapsed_ms":-5,"model":7})", "data:image/png;base64,QQ==", 0,
       "SD 1.5 + LCM", "0.0"},
      {R"({"image_base64":"QQ==","elapsed_ms":1000,"mime_type":"image/svg+xml"})",
       "data:image/svg+xml;base64,QQ==", 1000, "SD 1.5 + LCM", "1.0"},
      // Only a plain image type reaches the data URL.
      {R"({"image_base64":"QQ==","mime_type":"text/html"})", "data:image/png;base64,QQ==", 0,
       "SD 1.5 + LCM", "0.0"},
      {R"({"image_base64":"QQ==","mime_type":"image/png;x=1,<b>"})",
       "data:image/png;base64,QQ==", 0, "SD 1.5 + LCM", "0.0"},
      {R"({"image_base64":"QQ==","mime_type":"IMAGE/GIF"})", "data:image/png;base64,QQ==", 0,
       "SD 1.5 + LCM", "0.0"},
      {R"({"image_base64":"QQ==","mime_type":""})", "data:image/png;base64,QQ==", 0, "SD 1.5 + LCM",
       "0.0"},
      {R"({"image_base64":"QQ==","mime_type":"image/"})", "data:image/png;base64,QQ==", 0,
       "SD 1.5 + LCM", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    store(workshop());
    engine_answers(200, c.reply);
    const RawResponse reply = generate();
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    EXPECT_EQ(answer["dataUrl"], c.data_url);
    EXPECT_EQ(answer["elapsedMs"], c.elapsed_ms);
    EXPECT_EQ(answer["model"], c.model);
    const Json saved = stored();
    EXPECT_EQ(saved["steps"][4]["customPrototypeImage"], c.data_url);
    EXPECT_EQ(saved["steps"][4]["notes"][0]["reply"],
              std::string("已由本机 SD 1.5 + LCM 极速生成原型主图（耗时 ") + c.seconds +
                  " 秒），右侧原型展示板已自动更新。");
  }
}

TEST_F(PrototypeImageApi, AStepFourWithoutNotesOrAsNullStillGetsItsKeys) {
  Json no_notes = workshop();
  no_notes["steps"][4].erase("notes");
  Json null_step = workshop();
  null_step["steps"][4] = nullptr;
  for (const Json& document : {no_notes, null_step}) {
    store(document);
    const RawResponse reply = generate();
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json step = stored()["steps"][4];
    EXPECT_FALSE(step.contains("notes"));
    EXPECT_EQ(step["prototypeImage"], 0);
    EXPECT_EQ(step["generatedPrompt"], fallback_prompt(kInterfaceStyle));
    EXPECT_TRUE(step["customPrototypeImage"].get<std::string>().starts_with("data:image/png;"));
  }
}

TEST_F(PrototypeImageApi, TheEngineIsAskedWithAJsonPostStraightToItsPort) {
  // A real engine reads its body only when it is declared as JSON.
  FakeHttpService engine;
  engine.on("POST", "/api/generate", FakeReply::json(200, R"({"image_base64":"QQ=="})"));
  store(workshop());
  ASSERT_EQ(generate({{"imagePort", engine.port()}}).status, 200);
  const auto request = engine.last("POST", "/api/generate");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, "/api/generate");
  ASSERT_NE(request->header("Content-Type"), nullptr);
  EXPECT_EQ(*request->header("Content-Type"), "application/json");
  EXPECT_EQ(parse_json(request->body).value()["prompt"], fallback_prompt(kInterfaceStyle));
}

// ---- refusals: nothing is asked of the model or the engine, nothing stored

TEST_F(PrototypeImageApi, RefusalsBeforeAnyCallLeaveTheFileAlone) {
  Json step3_open = workshop();
  step3_open["steps"][3]["confirmed"] = false;
  Json text_true = workshop();
  text_true["steps"][2]["confirmed"] = "true";
  Json four_steps = workshop();
  four_steps["steps"].erase(5);
  four_steps["steps"].erase(4);
  Json text_step = workshop();
  text_step["steps"][4] = "第五步";
  const struct {
    const char* name;
    Json document;
    int status;
    const char* error;
  } cases[] = {
      {"step 3 not confirmed", step3_open, 403, "请先完成前四步，再生成原型主图。"},
      {"a text that says true", text_true, 403, "请先完成前四步，再生成原型主图。"},
      {"a document that is no object", Json::array({1}), 403, "请先完成前四步，再生成原型主图。"},
      {"only four steps", four_steps, 500, "工作坊缺少第 5 步"},
      {"step 4 a text", text_step, 500, "工作坊缺少第 5 步"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = store(c.document);
    const RawResponse reply = generate(
        {{"engine", {{"model", "qwen3.5:4b"}, {"port", ollama_.port()}}}, {"prototypeType", 2}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json(), error_body(c.error));
    EXPECT_EQ(file_bytes(), before);
  }
  for (const std::string id : {"ws-missing", "%E4%B8%AD"}) {
    const RawResponse reply = generate(Json::object(), id);
    EXPECT_EQ(reply.status, 404) << id;
    EXPECT_EQ(reply.json(), error_body("未找到工作坊"));
  }
  EXPECT_EQ(ollama_.count("POST", "/api/chat"), 0u);
  EXPECT_TRUE(engine_requests().empty());
}

// ---- engine failures: 502, nothing stored

TEST_F(PrototypeImageApi, EngineFailuresAre502AndStoreNothing) {
  const struct {
    int status;
    const char* body;
    std::string error;
  } cases[] = {
      {500, "{}", "SD 1.5 + LCM 返回 HTTP 500 Internal Server Error"},
      {503, R"({"image_base64":"QQ=="})", "SD 1.5 + LCM 返回 HTTP 503 Service Unavailable"},
      {599, "{}", "SD 1.5 + LCM 返回 HTTP 599 <unknown status code>"},
      {302, "{}", "SD 1.5 + LCM 返回 HTTP 302 Found"},  // not followed
      {200, "not json", parse_json("not json").error()},
      {200, "", parse_json("").error()},
      {200, "[1]", "图片引擎未返回图像数据"},
      {200, "{}", "图片引擎未返回图像数据"},
      {200, R"({"image_base64":5})", "图片引擎未返回图像数据"},
      {200, R"({"image_base64":null,"mime_type":"image/png"})", "图片引擎未返回图像数据"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const std::string before = store(workshop());
    engine_answers(c.status, c.body);
    const RawResponse reply = generate();
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.json(), error_body(c.error));
    EXPECT_EQ(file_bytes(), before);
  }
}

TEST_F(PrototypeImageApi, AnEngineThatCannotBeReachedIsNamedByItsPort) {
  RefusingPort refusing;
  const std::string before = store(workshop());
  const std::string text =
      " 上的 SD 1.5 + LCM 本地图片引擎，请先在右上角「本地引擎」或「模型管理」中启动。";
  const RawResponse refused = generate({{"imagePort", refusing.port()}});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.json(),
            error_body("未检测到 127.0.0.1:" + std::to_string(refusing.port()) + text));
  // A port that is no non-negative integer leaves the default.
  const auto held = hold_port(8090);
  if (!held) GTEST_SKIP() << held.error();
  for (const Json& port : {Json(-1), Json(8090.5), Json("8091")}) {
    const RawResponse reply = generate({{"imagePort", port}});
    EXPECT_EQ(reply.status, 502) << port;
    EXPECT_EQ(reply.json(), error_body("未检测到 127.0.0.1:8090" + text)) << port;
  }
  EXPECT_EQ(held->count("POST", "/api/generate"), 3u);
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(PrototypeImageApi, AReplyOverTheClientsSizeCapIsAnEngineFailure) {
  FakeHttpService endless;
  endless.on("POST", "/api/generate", FakeReply::with_mode(FakeReply::Mode::endless_body));
  const std::string before = store(workshop());
  const RawResponse reply = generate({{"imagePort", endless.port()}});
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json(), error_body("response body exceeds 67108864 bytes"));
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(PrototypeImageApi, AFailedSaveIsA500AndKeepsTheFile) {
  const std::string before = store(workshop());
  // A folder under the temporary name blocks the write.
  fs::create_directories(server_.workshops_dir() / (kId + ".json.tmp") / "x");
  const RawResponse reply = generate();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"j({"error":"File exists (os error 17)"})j");
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(engine_requests().size(), 1u);
}

}  // namespace
}  // namespace ondrel::test
