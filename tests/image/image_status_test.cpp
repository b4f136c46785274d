#include <gtest/gtest.h>

#include "support/held_port.hpp"
#include "support/server_fixture.hpp"
#include "support/stand_in_engine.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

std::string port_text(std::uint16_t port) { return std::to_string(port); }

// The record expected when no usable engine answers. Its model text is the longer fixed one with
// the step range, not the "SD 1.5 + LCM" default of an engine that is up.
Json down_record(std::uint16_t port) {
  return Json{{"device", ""},
              {"message", "未检测到 127.0.0.1:" + port_text(port) + " 的 SD 1.5 + LCM 图片引擎"},
              {"model", "SD 1.5 + LCM (4-6步加速)"},
              {"ok", false},
              {"port", port}};
}

Json up_record(std::uint16_t port, const std::string& model, const std::string& device,
               const std::string& message) {
  return Json{
      {"device", device}, {"message", message}, {"model", model}, {"ok", true}, {"port", port}};
}

// One stand-in engine whose /health reply each case sets, and a server whose
// proxy variables all point at a port that refuses: loopback probes must not
// use them.
class ImageStatusApi : public ::testing::Test {
 protected:
  // Sets both spellings of each variable, because HTTP clients differ in which one they read.
  static std::map<std::string, std::string> proxy_env(std::uint16_t port) {
    const std::string proxy = "http://127.0.0.1:" + port_text(port);
    return {{"HTTP_PROXY", proxy},  {"http_proxy", proxy}, {"HTTPS_PROXY", proxy},
            {"https_proxy", proxy}, {"ALL_PROXY", proxy},  {"all_proxy", proxy}};
  }
  test::RawResponse status(const std::string& query) const {
    return server_.request("GET", "/api/image/status" + query);
  }
  Json status_of(std::uint16_t port) const {
    const auto reply = status("?port=" + port_text(port));
    // Not an ASSERT, since those return without a value and so only compile in void functions.
    EXPECT_EQ(reply.status, 200);
    return reply.json();
  }

  test::TempFolder logs_{"ondrel-engine-log-"};
  // Members are built in the order they are declared: the log folder must exist before the engine
  // gets a path in it, and the refusing port must be known before the server gets its environment.
  test::StandInEngine engine_{logs_.path() / "engine.jsonl"};
  test::RefusingPort proxy_;
  test::TestServer server_{{.env = proxy_env(proxy_.port())}};
};

TEST_F(ImageStatusApi, AnsweringEngineIsUpWithItsModelAndDeviceWhenTheyAreTexts) {
  const std::uint16_t port = engine_.port();
  // The body's "ok" is ignored, even when false. A model or device that is no text takes its
  // default, but an empty text is kept, which leaves two blanks in the message of the {"model":""}
  // case.
  const struct {
    int status;
    const char* body;
    Json record;
  } cases[] = {
      {200, R"({"ok":false})",
       up_record(port, "SD 1.5 + LCM", "mps", "本地图片引擎就绪 · SD 1.5 + LCM (mps)")},
      {200, R"({"model":"X","device":"cuda"})",
       up_record(port, "X", "cuda", "本地图片引擎就绪 · X (cuda)")},
      {201, R"({"model":5,"device":null})",
       up_record(port, "SD 1.5 + LCM", "mps", "本地图片引擎就绪 · SD 1.5 + LCM (mps)")},
      {200, R"({"model":""})", up_record(port, "", "mps", "本地图片引擎就绪 ·  (mps)")},
      {200, R"(["model","X"])",
       up_record(port, "SD 1.5 + LCM", "mps", "本地图片引擎就绪 · SD 1.5 + LCM (mps)")},
      {299, "7", up_record(port, "SD 1.5 + LCM", "mps", "本地图片引擎就绪 · SD 1.5 + LCM (mps)")},
      {200, " null ",
       up_record(port, "SD 1.5 + LCM", "mps", "本地图片引擎就绪 · SD 1.5 + LCM (mps)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    engine_.set_reply("/health", c.status, c.body);
    EXPECT_EQ(status_of(port), c.record);
  }
}

TEST_F(ImageStatusApi, AnyOtherAnswerIsDown) {
  const std::uint16_t port = engine_.port();
  // Several of these bodies would count as up with a prompt 200, so it is the status or the delay
  // alone that makes the engine down. The last case needs a probe time-out below 3300 ms.
  const struct {
    const char* name;
    int status;
    const char* body;
    int delay_ms;
  } cases[] = {
      {"empty body", 200, "", 0},
      {"no JSON", 200, "<html>ok</html>", 0},
      {"JSON and more", 200, R"({"ok":true} {})", 0},
      {"server error", 503, R"({"ok":true})", 0},
      {"client error", 404, R"({"ok":true})", 0},
      {"redirect", 302, R"({"ok":true})", 0},
      {"slower than the time-out", 200, R"({"ok":true})", 3300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.set_reply("/health", c.status, c.body, c.delay_ms);
    EXPECT_EQ(status_of(port), down_record(port));
  }
  // Each probe asked once, never retried or redirected.
  EXPECT_EQ(test::stand_in_requests(logs_.path() / "engine.jsonl", "/health").size(),
            std::size(cases));
  EXPECT_TRUE(test::stand_in_requests(logs_.path() / "engine.jsonl", "/elsewhere").empty());
}

TEST_F(ImageStatusApi, NothingListeningIsDownInItsOwnBytes) {
  test::RefusingPort refusing;
  const auto reply = status("?port=" + port_text(refusing.port()));
  EXPECT_EQ(reply.status, 200);
  // Compares raw text, not parsed JSON, to fix the sorted keys, the missing blanks and the
  // unescaped Chinese.
  EXPECT_EQ(reply.body,
            "{\"device\":\"\",\"message\":\"未检测到 127.0.0.1:" + port_text(refusing.port()) +
                " 的 SD 1.5 + LCM 图片引擎\",\"model\":\"SD 1.5 + LCM "
                "(4-6步加速)\",\"ok\":false,\"port\":" +
                port_text(refusing.port()) + "}");
  // Port 0 is a valid number and is probed as given; it does not mean "use the default".
  EXPECT_EQ(status("?port=0").json(), down_record(0));
}

TEST_F(ImageStatusApi, QueryPortIsAnUnsignedDecimalAfterFormDecoding) {
  const std::uint16_t port = engine_.port();
  const struct {
    std::string query;
    std::uint16_t port;
  } cases[] = {
      {"?port=" + port_text(port), port},
      {"?port=%2B" + port_text(port), port},  // "+" itself
      {"?port=0" + port_text(port), port},
      {"?model=x&port=" + port_text(port) + "&other=1", port},
      {"", 8090},
      {"?port=+" + port_text(port), 8090},  // decodes to a blank
      {"?port=-1", 8090},
      {"?port=abc", 8090},
      {"?port=65536", 8090},
      {"?port=", 8090},
      {"?port=%2B", 8090},
      {"?port=" + port_text(port) + ".0", 8090},
  };
  // The default port's cases only while this test holds it.
  const auto held = test::hold_port(8090);
  std::size_t default_cases = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    if (c.port == 8090 && !held) continue;
    const auto reply = status(c.query);
    ASSERT_EQ(reply.status, 200);
    const Json record = reply.json();
    EXPECT_EQ(as_non_negative_integer(find_key(record, "port")), c.port);
    EXPECT_EQ(is_true(find_key(record, "ok")), c.port == port);
    if (c.port == 8090) ++default_cases;
  }
  if (!held) GTEST_SKIP() << held.error();
  EXPECT_EQ(held->count("GET", "/health"), default_cases);
}

}  // namespace
}  // namespace ondrel
