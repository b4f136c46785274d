// The engine status and start routes through the real server, with the
// stand-in `ollama` on the server's PATH.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/fake_ollama_executable.hpp"
#include "support/held_port.hpp"
#include "support/http_test_client.hpp"
#include "support/process_watch.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpService;
using test::TestServer;

// The member `key` of a reply, null when it is missing.
Json member(const Json& reply, std::string_view key) {
  const Json* value = find_key(reply, key);
  return value != nullptr ? *value : Json();
}

const Json kTwoModels =
    Json::array({{{"name", "qwen3.5:9b"}, {"size", 6}}, {{"name", "llama3:8b"}, {"size", 5}}});

// A PATH that holds no `ollama`, and a record file for the stand-in's starts.
fs::path make_folder(fs::path path) {
  fs::create_directories(path);
  return path;
}

class EngineRoutes : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(std::string path, std::string mode = "serve",
                                         std::string delay_ms = "0") const {
    // The server's own OLLAMA_* values must not reach the child it starts.
    return {{"PATH", std::move(path)},
            {"LOCALAPPDATA", ""},
            {"OLLAMA_HOST", "0.0.0.0:1"},
            {"OLLAMA_NO_CLOUD", "0"},
            {"OLLAMA_NOPRUNE", ""},
            {"FAKE_OLLAMA_MODE", std::move(mode)},
            {"FAKE_OLLAMA_DELAY_MS", std::move(delay_ms)},
            {"FAKE_OLLAMA_RECORD", record_.string()}};
  }
  std::string fake_bin() const { return test::fake_ollama_bin_dir().string(); }
  std::string no_ollama() const { return empty_dir_.string(); }

  // Declared first so that it goes last, after the reaper has read the record.
  test::TempFolder scratch_;
  fs::path empty_dir_ = make_folder(scratch_.path() / "empty");
  fs::path record_ = scratch_.path() / "starts.jsonl";
  test::RecordedProcessReaper reaper_{record_};
};

TEST_F(EngineRoutes, StatusReadsPortAndModelFromTheQuery) {
  FakeHttpService ollama;
  ollama.on("GET", "/api/tags", test::tags_reply(kTwoModels));
  TestServer server({.env = env(no_ollama())});
  const std::string port = std::to_string(ollama.port());

  auto chosen = server.request("GET", "/api/engine/status?port=%2B" + port + "&model=llama3:8b");
  ASSERT_EQ(chosen.status, 200);
  const Json status = chosen.json();
  EXPECT_EQ(member(status, "activeModel"), "llama3:8b");
  EXPECT_EQ(member(status, "message"), "本地引擎就绪 · llama3:8b");
  EXPECT_EQ(member(status, "port"), ollama.port());
  EXPECT_EQ(member(status, "ok"), true);
  EXPECT_EQ(member(status, "models").size(), 2u);

  auto preferred = server.request("GET", "/api/engine/status?port=" + port + "&model=LLAMA3:8B");
  EXPECT_EQ(member(preferred.json(), "activeModel"), "qwen3.5:9b");
}

TEST_F(EngineRoutes, AnythingButAPortNumberProbesTheDefaultPort) {
  TestServer server({.env = env(no_ollama())});
  const auto held = test::hold_port(11434);
  if (!held) GTEST_SKIP() << held.error();
  const char* const bad_ports[] = {"-1", "65536", "abc", "", "%2B%2B1", "1%200"};
  for (const char* bad : bad_ports) {
    auto reply = server.request("GET", std::string("/api/engine/status?port=") + bad);
    ASSERT_EQ(reply.status, 200) << bad;
    EXPECT_EQ(member(reply.json(), "port"), 11434) << bad;
    EXPECT_EQ(member(reply.json(), "ok"), false) << bad;
  }
  EXPECT_EQ(held->count("GET", "/api/tags"), std::size(bad_ports));
}

TEST_F(EngineRoutes, StatusOfAStoppedEngineIsStillA200) {
  TestServer server({.env = env(no_ollama())});
  const test::RefusingPort refusing;
  const std::uint16_t closed = refusing.port();
  auto reply = server.request("GET", "/api/engine/status?port=" + std::to_string(closed));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.json(),
      (Json{{"activeModel", ""},
            {"message", "未检测到 127.0.0.1:" + std::to_string(closed) + " 上的本地 Ollama 引擎"},
            {"models", Json::array()},
            {"ok", false},
            {"port", closed}}));
}

TEST_F(EngineRoutes, StartUsesAnAnsweringServiceEvenWithoutAnExecutable) {
  FakeHttpService ollama;
  ollama.on("GET", "/api/tags", test::tags_reply(kTwoModels));
  TestServer server({.env = env(no_ollama())});
  // Only the low 16 bits of the port count.
  auto reply = server.json("POST", "/api/engine/start", {{"port", 65536 + ollama.port()}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(member(reply.json(), "port"), ollama.port());
  EXPECT_EQ(member(reply.json(), "activeModel"), "qwen3.5:9b");
  EXPECT_TRUE(test::recorded_lines(record_).empty());
}

TEST_F(EngineRoutes, StartWithoutAnExecutableIsA500) {
  TestServer server({.env = env(no_ollama())});
  auto reply = server.json("POST", "/api/engine/start", {{"port", test::free_port()}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), (Json{{"error", "未在本机找到 Ollama 可执行文件，请先安装 Ollama。"}}));
}

TEST_F(EngineRoutes, ConcurrentStartsForOnePortStartOneChild) {
  TestServer server({.env = env(fake_bin(), "serve", "800")});
  const std::uint16_t port = test::free_port();
  std::vector<test::RawResponse> replies(4);
  std::vector<std::thread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&] {
      reply = server.json("POST", "/api/engine/start", {{"port", port}});
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& reply : replies) {
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(member(reply.json(), "message"), "本地引擎就绪 · qwen3.5:4b");
    EXPECT_EQ(member(reply.json(), "port"), port);
  }
  const auto starts = test::recorded_lines(record_);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(text_at(starts[0], {"OLLAMA_HOST"}), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(text_at(starts[0], {"OLLAMA_NO_CLOUD"}), "1");
  EXPECT_EQ(text_at(starts[0], {"OLLAMA_NOPRUNE"}), "1");
  EXPECT_EQ(*find_key(starts[0], "argv"), Json::array({"serve"}));
}

TEST_F(EngineRoutes, ChildThatNeverAnswersEndsInTheTimeOutAndKeepsRunning) {
  TestServer server({.env = env(fake_bin(), "silent")});
  const std::uint16_t port = test::free_port();
  const auto start = std::chrono::steady_clock::now();
  auto reply = server.json("POST", "/api/engine/start", {{"port", port}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), (Json{{"error", "已启动本地 Ollama（端口 " + std::to_string(port) +
                                              "），但等待连接超时。"}}));
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 15s);

  const auto starts = test::recorded_lines(record_);
  ASSERT_EQ(starts.size(), 1u);
  const auto pid = as_non_negative_integer(find_key(starts[0], "pid"));
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_exists(static_cast<pid_t>(*pid)));
  EXPECT_TRUE(is_true(find_key(starts[0], "own_session")));
  EXPECT_EQ(text_at(starts[0], {"stdout"}), "/dev/null");
}

}  // namespace
}  // namespace ondrel
