#include <gtest/gtest.h>

#include "support/held_port.hpp"
#include "support/server_fixture.hpp"
#include "support/stand_in_engine.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Expected wherever the engine names no model of its own, which includes the record for an engine
// that is down without a runtime.
constexpr const char* kDuplexModel = "MiniCPM-o 4.5 (4-bit · ~5.5GB)";

std::string port_text(std::uint16_t port) { return std::to_string(port); }

// The model name appears twice, in the model field and at the end of the message, while the mode
// stays the same for any model. With "X" the message ends in "· X". The runtime flag changes
// kokoroReady alone.
Json up_record(std::uint16_t port, const std::string& model, bool runtime) {
  return Json{{"duplex", true},
              {"kokoroReady", runtime},
              {"message", "全双工语音就绪 · " + model},
              {"mode", "minicpm-o-4.5-4bit"},
              {"model", model},
              {"ok", true},
              {"port", port}};
}

// A ready runtime changes mode, model and message, but ok and duplex stay false because they
// follow the engine. The port is the one probed, not one of the runtime.
Json down_with_runtime(std::uint16_t port) {
  return Json{{"duplex", false},
              {"kokoroReady", true},
              {"message", "开源神经语音 Kokoro v1.1-zh 已就绪（MiniCPM-o 4.5 全双工端口 " +
                              port_text(port) + " 未启动）"},
              {"mode", "kokoro-v1.1-zh"},
              {"model", "Kokoro v1.1-zh (开源神经中文语音 · 音色 zf_001)"},
              {"ok", false},
              {"port", port}};
}

Json down_without_runtime(std::uint16_t port) {
  return Json{{"duplex", false},
              {"kokoroReady", false},
              {"message", "未检测到 127.0.0.1:" + port_text(port) +
                              " 的 MiniCPM-o 4.5 (4-bit) 服务，当前使用本机语音兜底模式"},
              {"mode", "fallback-local-speech"},
              {"model", kDuplexModel},
              {"ok", false},
              {"port", port}};
}

class VoiceStatusApi : public ::testing::Test {
 protected:
  test::RawResponse status(const std::string& query) const {
    return server_.request("GET", "/api/voice/status" + query);
  }
  // A probe that finds nothing is still a successful request, so 200 is expected for engines up
  // and down. EXPECT is used because ASSERT cannot return from a function with a result.
  Json status_of(std::uint16_t port) const {
    const auto reply = status("?port=" + port_text(port));
    EXPECT_EQ(reply.status, 200);
    return reply.json();
  }
  // The speech runtime in the server's base folder, or none.
  void set_runtime(bool present) const {
    const fs::path folder = server_.dir() / "speech-output";
    if (!present) {
      // Removing a folder that does not exist is no error, so absent may be set twice in a row.
      fs::remove_all(folder);
      return;
    }
    fs::create_directories(folder);
    test::write_file(folder / "sarnowel-kokoro", "#!/bin/sh\n");
  }

  // Must stay declared before the engine, whose log path is built from it. Members are destroyed
  // in reverse order, so the folder also outlives the engine.
  test::TempFolder logs_{"ondrel-engine-log-"};
  test::StandInEngine engine_{logs_.path() / "engine.jsonl"};
  test::TestServer server_;
};

TEST_F(VoiceStatusApi, RecordOfEachStateWithTheRuntimeLookedUpOnEveryProbe) {
  const std::uint16_t up = engine_.port();
  test::RefusingPort refusing;
  const std::uint16_t down = refusing.port();
  const struct {
    const char* name;
    std::uint16_t port;
    bool runtime;
    const char* health;
    Json record;
  } cases[] = {
      {"up with runtime", up, true, R"({"ok":false})", up_record(up, kDuplexModel, true)},
      {"up without runtime", up, false, R"({"device":"cuda"})", up_record(up, kDuplexModel, false)},
      {"up with its model", up, false, R"({"model":"X"})", up_record(up, "X", false)},
      {"up with a model of another type", up, true, R"({"model":5})",
       up_record(up, kDuplexModel, true)},
      {"up with a body that is no object", up, true, "[]", up_record(up, kDuplexModel, true)},
      {"down with runtime", down, true, "{}", down_with_runtime(down)},
      {"down without runtime", down, false, "{}", down_without_runtime(down)},
      {"down again with runtime", down, true, "{}", down_with_runtime(down)},
  };
  // All cases share one server and the runtime comes and goes between them, so an answer
  // remembered from an earlier probe would fail here. The health body never decides up or down:
  // {"ok":false} with status 200 is up, and a model that is not text, such as 5, gives the default
  // name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_runtime(c.runtime);
    engine_.set_reply("/health", 200, c.health);
    EXPECT_EQ(status_of(c.port), c.record);
  }
}

TEST_F(VoiceStatusApi, EngineThatFailsItsProbeIsDownAndKeysComeSorted) {
  engine_.set_reply("/health", 500, R"({"ok":true})");
  const auto reply = status("?port=" + port_text(engine_.port()));
  EXPECT_EQ(reply.status, 200);
  // Compared as raw text, since comparing parsed records would not show the order in which keys
  // were written.
  EXPECT_EQ(reply.body,
            "{\"duplex\":false,\"kokoroReady\":false,\"message\":\"未检测到 127.0.0.1:" +
                port_text(engine_.port()) +
                " 的 MiniCPM-o 4.5 (4-bit) 服务，当前使用本机语音兜底模式\",\"mode\":\"fallback-"
                "local-speech\",\"model\":\"MiniCPM-o 4.5 (4-bit · "
                "~5.5GB)\",\"ok\":false,\"port\":" +
                port_text(engine_.port()) + "}");
}

TEST_F(VoiceStatusApi, UnreadableQueryPortGivesTheDefault) {
  const Json leading_zero = status("?port=0" + port_text(engine_.port())).json();
  EXPECT_EQ(leading_zero, up_record(engine_.port(), kDuplexModel, false));

  const auto held = test::hold_port(8088);
  if (!held) GTEST_SKIP() << held.error();
  const char* const queries[] = {"", "?port=", "?port=abc", "?port=70000", "?port=-8088"};
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const Json record = status(query).json();
    EXPECT_EQ(as_non_negative_integer(find_key(record, "port")), 8088u);
    EXPECT_FALSE(is_true(find_key(record, "ok")));
  }
  EXPECT_EQ(held->count("GET", "/health"), std::size(queries));
}

}  // namespace
}  // namespace ondrel
