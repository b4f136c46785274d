// The voice-duplex turn of a step, through the real server binary against the
// stand-in voice engine.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/workshop_document.hpp"
#include "support/fake_http_service.hpp"
#include "support/held_port.hpp"
#include "support/server_fixture.hpp"
#include "support/stand_in_engine.hpp"
#include "support/stored_workshop.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kId = "ws-voice01";
constexpr std::uint64_t kLargest = 18446744073709551615ull;

constexpr std::string_view kGuidePrompt =
    "你是Orlanvale ONDREL 工作坊的现场语音引导师。小组围坐在摆满便利贴和大白板的桌旁，"
    "请用亲切、清晰、简短的中文口语引导他们一步步完成任务。";
constexpr std::string_view kGateClosed = "前序步骤尚未确认，无法操作当前步骤。";

class VoiceDuplexApi : public ::testing::Test {
 protected:
  static Json workshop(std::size_t confirmed = 0) {
    Json document = new_workshop_document("语音测试", "红队", "");
    document["id"] = kId;
    document["updatedAt"] = "2026-01-01T00:00:00+00:00";
    for (std::size_t j = 0; j < confirmed; ++j) document["steps"][j]["confirmed"] = true;
    return document;
  }
  std::string store(const Json& document) const { return file_.store(document); }
  std::string file_bytes() const { return file_.bytes(); }
  Json stored() const { return file_.parsed(); }

  // The body with the stand-in's port unless it names its own.
  RawResponse turn(std::uint64_t idx, Json body = Json::object(),
                   const std::string& id = kId) const {
    if (body.is_object() && !body.contains("voicePort")) body["voicePort"] = engine_.port();
    return server_.json(
        "POST", "/api/workshops/" + id + "/steps/" + std::to_string(idx) + "/voice-duplex", body);
  }
  void engine_answers(int status, std::string_view body) const {
    engine_.set_reply("/api/duplex", status, body);
  }
  std::vector<Json> engine_requests() const { return stand_in_requests(log(), "/api/duplex"); }
  std::string last_context() const {
    const auto requests = engine_requests();
    return requests.empty() ? "" : text_at(requests.back(), {"body", "step_context"});
  }
  fs::path log() const { return logs_.path() / "engine.jsonl"; }

  TempFolder logs_{"ondrel-voice-log-"};
  StandInEngine engine_{log()};
  TestServer server_;
  StoredWorkshop file_{server_, kId};
};

TEST_F(VoiceDuplexApi, ATurnSendsTheStepContextAndRecordsANote) {
  Json document = workshop(1);
  document["steps"][1]["fields"] = {{"访谈对象", "宿管 \"阿姨\""}, {"想了解什么", "晚归\n登记"}};
  store(document);
  engine_answers(200, R"({"transcript":"我们想访谈宿管","replyText":"好的，先写下三个问题。",)"
                      R"("replyAudioBase64":"UklGRg==","mimeType":"audio/ogg","model":"stand-in",)"
                      R"("extra":1})");
  const RawResponse reply = turn(1, {{"audioBase64", " AAAA=="}, {"engine", {{"model", "x"}}}});
  ASSERT_EQ(reply.status, 200) << reply.body;

  // The exact bytes: sorted keys, the audio untouched, the fields as compact
  // JSON with sorted keys and raw UTF-8 inside the context text.
  const auto requests = engine_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(text_at(requests[0], {"method"}), "POST");
  EXPECT_EQ(text_at(requests[0], {"raw"}),
            R"({"audio_base64":" AAAA==","step_context":"当前步骤：第 02 步\n已收集字段：)"
            R"({\"想了解什么\":\"晚归\\n登记\",\"访谈对象\":\"宿管 \\\"阿姨\\\"\"}",)"
            R"("system_prompt":")" +
                std::string(kGuidePrompt) + R"("})");

  const Json saved = stored();
  ASSERT_EQ(saved["steps"][1]["notes"].size(), 1u);
  const Json& note = saved["steps"][1]["notes"][0];
  EXPECT_EQ(note["value"], "\U0001F399\uFE0F 我们想访谈宿管");
  EXPECT_EQ(note["reply"], "好的，先写下三个问题。");
  EXPECT_EQ(note["aiPowered"], true);
  EXPECT_TRUE(note["timestamp"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(saved["steps"][1]["fields"], document["steps"][1]["fields"]);
  EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");

  const Json expected = {{"mimeType", "audio/ogg"},           {"model", "stand-in"},
                         {"reply", "好的，先写下三个问题。"}, {"replyAudioBase64", "UklGRg=="},
                         {"transcript", "我们想访谈宿管"},    {"workshop", saved}};
  EXPECT_EQ(reply.body, to_compact_json(expected));
  EXPECT_FALSE(fs::exists(server_.dir() / "output" / kId)) << "no snapshot";
}

TEST_F(VoiceDuplexApi, TheEngineIsAskedWithAJsonPostStraightToItsPort) {
  // A real engine reads its body only when it is declared as JSON.
  FakeHttpService engine;
  engine.on("POST", "/api/duplex", FakeReply::json(200, "{}"));
  store(workshop());
  ASSERT_EQ(turn(0, {{"voicePort", engine.port()}, {"audioBase64", "AAAA"}}).status, 200);
  const auto request = engine.last("POST", "/api/duplex");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, "/api/duplex");
  ASSERT_NE(request->header("Content-Type"), nullptr);
  EXPECT_EQ(*request->header("Content-Type"), "application/json");
  EXPECT_EQ(parse_json(request->body).value()["audio_base64"], "AAAA");
}

TEST_F(VoiceDuplexApi, MissingPartsOfTheEnginesReplyTakeTheirDefaults) {
  const std::string kTranscript = "（现场语音发言）";
  const std::string kReply = "已收到小组发言，请继续讨论并把关键点贴到白板上。";
  const struct {
    const char* body;
    std::string transcript;
    std::string reply;
    std::string audio;
    std::string mime;
    std::string model;
  } cases[] = {
      {"{}", kTranscript, kReply, "", "audio/wav", "MiniCPM-o 4.5 (4-bit)"},
      {"[1,2]", kTranscript, kReply, "", "audio/wav", "MiniCPM-o 4.5 (4-bit)"},
      {"null", kTranscript, kReply, "", "audio/wav", "MiniCPM-o 4.5 (4-bit)"},
      {R"({"transcript":"","replyText":"","mimeType":"","model":""})", kTranscript, kReply, "", "",
       ""},
      {R"({"transcript":" ","replyText":5,"replyAudioBase64":7,"mimeType":null})", " ", kReply, "",
       "audio/wav", "MiniCPM-o 4.5 (4-bit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    store(workshop());
    engine_answers(200, c.body);
    const RawResponse reply = turn(0);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    EXPECT_EQ(answer["transcript"], c.transcript);
    EXPECT_EQ(answer["reply"], c.reply);
    EXPECT_EQ(answer["replyAudioBase64"], c.audio);
    EXPECT_EQ(answer["mimeType"], c.mime);
    EXPECT_EQ(answer["model"], c.model);
    const Json note = stored()["steps"][0]["notes"][0];
    EXPECT_EQ(note["value"], "🎙️ " + c.transcript);
    EXPECT_EQ(note["reply"], c.reply);
  }
  // No audio in the body still asks the engine, with an empty text.
  EXPECT_EQ(text_at(engine_requests().back(), {"body", "audio_base64"}, "absent"), "");
}

TEST_F(VoiceDuplexApi, TheGateAndTheStepNumberOfTheContext) {
  const struct {
    std::size_t confirmed;
    std::uint64_t idx;
    std::string context;  // empty: refused by the gate
    bool noted;
  } cases[] = {
      {0, 0, "当前步骤：第 01 步\n已收集字段：{}", true},
      {2, 3, "", false},
      {5, 5, "当前步骤：第 06 步\n已收集字段：{}", true},
      // The report stage and beyond have no step record and keep no note.
      {0, 6, "当前步骤：第 07 步\n已收集字段：{}", false},
      {5, 9, "", false},
      {6, 9, "当前步骤：第 010 步\n已收集字段：{}", false},
      {6, kLargest, "当前步骤：第 018446744073709551616 步\n已收集字段：{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.confirmed) + " confirmed, step " + std::to_string(c.idx));
    const std::string before = store(workshop(c.confirmed));
    const std::size_t asked = engine_requests().size();
    const RawResponse reply = turn(c.idx);
    if (c.context.empty()) {
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(reply.json(), error_body(kGateClosed));
      EXPECT_EQ(file_bytes(), before);
      EXPECT_EQ(engine_requests().size(), asked);
      continue;
    }
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(last_context(), c.context);
    const Json saved = stored();
    EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");
    std::size_t notes = 0;
    for (const Json& step : saved["steps"]) notes += step["notes"].size();
    EXPECT_EQ(notes, c.noted ? 1u : 0u);
  }
  // Only the boolean true confirms.
  Json text_true = workshop(1);
  text_true["steps"][0]["confirmed"] = "true";
  store(text_true);
  EXPECT_EQ(turn(1).status, 403);
}

TEST_F(VoiceDuplexApi, FieldsOfAnyKindAreWrittenAsTheyAre) {
  for (const auto& [fields, written] :
       {std::pair{Json(nullptr), "null"}, std::pair{Json("文本"), R"("文本")"},
        std::pair{Json{{"b", 1}, {"a", {1.5, true}}}, R"({"a":[1.5,true],"b":1})"}}) {
    Json document = workshop();
    document["steps"][0]["fields"] = fields;
    store(document);
    ASSERT_EQ(turn(0).status, 200);
    EXPECT_EQ(last_context(), std::string("当前步骤：第 01 步\n已收集字段：") + written);
  }
}

TEST_F(VoiceDuplexApi, AStepWithoutNotesIsStillSaved) {
  Json document = workshop();
  document["steps"][0]["notes"] = "旧笔记";
  store(document);
  const RawResponse reply = turn(0);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json saved = stored();
  EXPECT_EQ(saved["steps"][0]["notes"], "旧笔记");
  EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");
}

TEST_F(VoiceDuplexApi, AStepThatAHandEditedFileLacksTakesTheTurnWithoutANote) {
  Json short_steps = workshop();
  short_steps["steps"] = Json::array({Json{{"confirmed", true}}});
  Json text_step = workshop();
  text_step["steps"][0] = "第一步";
  engine_answers(200, R"({"transcript":"说了","replyText":"听到了"})");
  for (const auto& [document, idx] : {std::pair{short_steps, 1}, std::pair{text_step, 0}}) {
    store(document);
    const std::size_t turns_before = engine_requests().size();
    const RawResponse reply = turn(idx);
    ASSERT_EQ(reply.status, 200) << document << reply.body;
    EXPECT_EQ(engine_requests().size(), turns_before + 1);
    EXPECT_EQ(text_at(reply.json(), {"transcript"}), "说了");
    // Saved as it was, with nothing but the new stamp.
    Json saved = stored();
    EXPECT_NE(saved["updatedAt"], document["updatedAt"]);
    saved["updatedAt"] = document["updatedAt"];
    EXPECT_EQ(saved, document);
    EXPECT_EQ(reply.json()["workshop"], stored());
  }
}

TEST_F(VoiceDuplexApi, RefusalsBeforeAnyCallLeaveTheFileAlone) {
  // A document that is not an object is never changed and cannot be saved.
  const std::string before = store(Json::array({1}));
  RawResponse reply = turn(0);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), error_body("缺少工作坊编号"));
  EXPECT_EQ(file_bytes(), before);
  for (const std::string id : {"ws-missing", "%E4%B8%AD"}) {
    reply = turn(0, Json::object(), id);
    EXPECT_EQ(reply.status, 404) << id;
    EXPECT_EQ(reply.json(), error_body("未找到工作坊"));
  }
  EXPECT_TRUE(engine_requests().empty());
}

TEST_F(VoiceDuplexApi, EngineFailuresAre500AndStoreNothing) {
  const struct {
    int status;
    const char* body;
    std::string error;
  } cases[] = {
      {404, "{}", "MiniCPM-o HTTP 404 Not Found"},
      {502, R"({"transcript":"x"})", "MiniCPM-o HTTP 502 Bad Gateway"},
      {599, "{}", "MiniCPM-o HTTP 599 <unknown status code>"},
      {200, "not json", parse_json("not json").error()},
      {200, "", parse_json("").error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const std::string before = store(workshop());
    engine_answers(c.status, c.body);
    const RawResponse reply = turn(0);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json(), error_body(c.error));
    EXPECT_EQ(file_bytes(), before);
  }
}

TEST_F(VoiceDuplexApi, AnEngineThatCannotBeReachedGivesTheClientsText) {
  RefusingPort refusing;
  const std::string before = store(workshop());
  const std::string prefix = "MiniCPM-o 语音请求失败：";
  const auto unreachable = [&](const Json& port) {
    const RawResponse reply = turn(0, {{"voicePort", port}});
    EXPECT_EQ(reply.status, 500) << port;
    const std::string error = text_at(reply.json(), {"error"});
    EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
    return error;
  };
  const std::string refused = unreachable(refusing.port());
  EXPECT_NE(refused.find(std::to_string(refusing.port())), std::string::npos) << refused;
  EXPECT_EQ(file_bytes(), before);

  // Absent, negative and fractional ports all mean the default port.
  {
    const auto held = hold_port(8088);
    if (!held) GTEST_SKIP() << held.error();
    for (const Json& port : {Json(-1), Json(8088.5), Json("8089")}) (void)unreachable(port);
    EXPECT_EQ(held->count("POST", "/api/duplex"), 3u);
  }
  EXPECT_EQ(file_bytes(), before);
  // The low 16 bits of the port.
  ASSERT_EQ(turn(0, {{"voicePort", 65536 + engine_.port()}}).status, 200);
}

TEST_F(VoiceDuplexApi, AFailedSaveIsA500AndKeepsTheFile) {
  const std::string before = store(workshop());
  // A folder under the temporary name blocks the write.
  fs::create_directories(server_.workshops_dir() / (kId + ".json.tmp") / "x");
  const RawResponse reply = turn(0);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"j({"error":"File exists (os error 17)"})j");
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(engine_requests().size(), 1u);
}

}  // namespace
}  // namespace ondrel::test
