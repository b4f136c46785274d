#include "base/script_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "image/image_engine.hpp"
#include "support/process_watch.hpp"
#include "support/server_fixture.hpp"
#include "support/stand_in_engine.hpp"
#include "voice/voice_engine.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What tells the two engines apart as the front end sees them.
struct EngineCase {
  const char* name;
  std::string kind;  // "image" or "voice": /api/<kind>/start and /status
  std::string folder;
  std::string script;
  bool prefers_venv;
  int attempts;
  std::string script_missing;
  std::string spawn_failed;  // followed by the error's text
  std::string never_answered_before_port;
  std::string never_answered_after_port;
};

const EngineCase kImage{
    "image",
    "image",
    "image-engine",
    "sd15_lcm_server.py",
    true,
    25,
    "缺少 image-engine/sd15_lcm_server.py 启动脚本。",
    "启动 SD 1.5 + LCM 失败：",
    "未能在端口 ",
    " 连接到 SD 1.5 + LCM 服务。请先在「模型管理」下载模型并按 image-engine/README.md 安装依赖。",
};
const EngineCase kVoice{
    "voice",
    "voice",
    "voice",
    "minicpm_o_server.py",
    false,
    20,
    "缺少 voice/minicpm_o_server.py 启动脚本。",
    "启动 MiniCPM-o 4.5 失败：",
    "未能在端口 ",
    " 连接到 MiniCPM-o 4.5 (4-bit) 服务。请先在「模型管理」下载模型并按 voice/README.md "
    "安装依赖，期间可继续使用 Kokoro 开源神经语音。",
};

void PrintTo(const EngineCase& engine, std::ostream* out) { *out << engine.name; }

std::uint16_t another_free_port(std::uint16_t taken) {
  std::uint16_t port = test::free_port();
  while (port == taken) port = test::free_port();
  return port;
}

// A server whose engines log their starts and requests to one file; every
// stand-in it started is killed at the end, after the server.
class EngineStartApi : public ::testing::TestWithParam<EngineCase> {
 protected:
  const EngineCase& engine() const { return GetParam(); }

  // The python3 that PATH offers the server is a wrapper that marks itself
  // "path".
  void start_server(std::map<std::string, std::string> env = {}, bool with_script = true) {
    env.emplace("STAND_IN_ENGINE_LOG", log_.string());
    // The engine's own setting must win over the server's.
    env.emplace("PYTHONUNBUFFERED", "0");
    test::install_interpreter(wrappers_.path() / "python3", "path");
    env.emplace("PATH", wrappers_.path().string() + ":" + process_environment("PATH").value_or(""));
    server_.emplace(test::ServerSetup{.env = env});
    if (with_script)
      script_ = test::install_stand_in_engine(dir(), engine().folder, engine().script);
  }
  const fs::path& dir() const { return server_->dir(); }

  test::RawResponse start(const Json& body) const {
    return server_->json("POST", "/api/" + engine().kind + "/start", body);
  }
  test::RawResponse start_on(std::uint16_t port) const { return start(Json{{"port", port}}); }
  // A start that must answer 200; the reply's text shows when it does not.
  bool started(std::uint16_t port) const {
    const auto reply = start_on(port);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200;
  }
  Json status_record(std::uint16_t port) const {
    return server_->request("GET", "/api/" + engine().kind + "/status?port=" + std::to_string(port))
        .json();
  }
  Json error(const std::string& text) const { return Json{{"error", text}}; }
  std::string never_answered(std::uint16_t port) const {
    return engine().never_answered_before_port + std::to_string(port) +
           engine().never_answered_after_port;
  }
  std::vector<Json> starts() const { return test::stand_in_starts(log_); }

  test::TempFolder logs_{"ondrel-engine-log-"};
  test::TempFolder wrappers_{"ondrel-engine-bin-"};
  fs::path log_ = logs_.path() / "engines.jsonl";
  test::RecordedProcessReaper reaper_{log_};
  std::optional<test::TestServer> server_;
  fs::path script_;
};

TEST_P(EngineStartApi, StartsTheScriptAsTheContractSaysAndAnswersWithItsRecord) {
  start_server();
  const std::uint16_t port = test::free_port();
  const auto reply = start_on(port);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json record = reply.json();
  EXPECT_TRUE(is_true(find_key(record, "ok")));
  EXPECT_EQ(record, status_record(port));

  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 1u);
  const Json& child = recorded[0];
  EXPECT_EQ(*find_key(child, "argv"),
            Json::array({script_.string(), "--host", "127.0.0.1", "--port", std::to_string(port)}));
  EXPECT_EQ(text_at(child, {"interpreter"}), "path");
  EXPECT_EQ(text_at(child, {"PYTHONUNBUFFERED"}), "1");
  for (const char* stream : {"stdin", "stdout", "stderr"}) {
    EXPECT_EQ(text_at(child, {stream}), "/dev/null") << stream;
  }
  EXPECT_EQ(fs::path(text_at(child, {"cwd"})), fs::canonical(dir()));
  // In the server's process group, so a Ctrl+C in the terminal reaches it.
  EXPECT_FALSE(is_true(find_key(child, "own_session")));
  EXPECT_EQ(*find_key(child, "pgid"), *find_key(child, "parent_pgid"));

  // Up now: a second start finds it at the first probe.
  EXPECT_EQ(start_on(port).status, 200);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_P(EngineStartApi, EngineThatAlreadyAnswersIsNotStarted) {
  start_server();
  test::StandInEngine running(logs_.path() / "running.jsonl");
  // The low 16 bits of the body's port count.
  const auto reply = start(Json{{"port", 65536u + running.port()}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), status_record(running.port()));
  EXPECT_TRUE(starts().empty());
}

TEST_P(EngineStartApi, SixConcurrentStartsStartOneProcess) {
  start_server({{"STAND_IN_STARTUP_DELAY_MS", "600"}});
  const std::uint16_t port = test::free_port();
  std::atomic<int> answered{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 6; ++i) {
    requests.emplace_back([&] {
      if (start_on(port).status == 200) ++answered;
    });
  }
  for (auto& request : requests) request.join();
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_P(EngineStartApi, EngineThatNeverAnswersGets500AfterEveryAttemptAndKeepsRunning) {
  start_server({{"STAND_IN_HEALTH_STATUS", "503"}});
  const std::uint16_t port = test::free_port();
  const auto began = std::chrono::steady_clock::now();
  const auto reply = start_on(port);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), error(never_answered(port)));
  // Every attempt sleeps 400 ms before it probes; probes that find the
  // interpreter still starting are refused and leave no entry.
  EXPECT_GE(took, engine().attempts * 400ms);
  const auto probes = test::stand_in_requests(log_, "/health").size();
  EXPECT_LE(probes, static_cast<std::size_t>(engine().attempts));
  EXPECT_GE(probes, static_cast<std::size_t>(engine().attempts) / 2);
  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(test::wait_until_ended(test::stand_in_pid(recorded[0]), 0ms));
}

TEST_P(EngineStartApi, ScriptThatIsNoFileIsMissing) {
  start_server({}, false);
  const fs::path script = dir() / engine().folder / engine().script;
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"absent", [] {}},
      {"a folder", [&] { fs::create_directories(script); }},
      {"a dangling link",
       [&] {
         fs::create_directories(script.parent_path());
         fs::create_symlink(dir() / "nowhere.py", script);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir() / engine().folder);
    c.make();
    const auto reply = start_on(test::free_port());
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json(), error(engine().script_missing));
  }
  EXPECT_TRUE(starts().empty());
}

TEST_P(EngineStartApi, InterpreterOnlyFromAbsolutePathEntries) {
  // A python3 in a relative entry is not run, even where it resolves.
  test::TempFolder empty_bin{"ondrel-empty-bin-"};
  start_server({{"PATH", "bin:" + empty_bin.path().string()}});
  fs::create_directories(dir() / "bin");
  fs::create_symlink(test::python3_program(), dir() / "bin" / "python3");
  const auto reply = start_on(test::free_port());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), error(engine().spawn_failed + "program not found"));
  EXPECT_TRUE(starts().empty());
}

TEST_P(EngineStartApi, VirtualEnvironmentInterpreterWhenTheEngineUsesOne) {
  start_server();
  const fs::path venv_python = dir() / engine().folder / ".venv" / "bin" / "python3";
  test::install_interpreter(venv_python, "venv");
  const std::uint16_t first = test::free_port();
  ASSERT_TRUE(started(first));

  // A folder in its place does not count.
  fs::remove(venv_python);
  fs::create_directories(venv_python);
  ASSERT_TRUE(started(another_free_port(first)));

  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(text_at(recorded[0], {"interpreter"}), engine().prefers_venv ? "venv" : "path");
  EXPECT_EQ(text_at(recorded[1], {"interpreter"}), "path");
}

TEST_P(EngineStartApi, StartForAnotherPortEndsTheHeldProcessFirst) {
  start_server();
  const std::uint16_t first = test::free_port();
  ASSERT_TRUE(started(first));
  const std::uint16_t second = another_free_port(first);
  const auto reply = start_on(second);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), status_record(second));

  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 2u);
  // Killed and reaped by the server, so it is gone altogether.
  EXPECT_FALSE(test::process_exists(test::stand_in_pid(recorded[0])));
  EXPECT_FALSE(is_true(find_key(status_record(first), "ok")));
}

TEST_P(EngineStartApi, HeldProcessThatEndedIsStartedAgain) {
  start_server();
  const std::uint16_t port = test::free_port();
  ASSERT_TRUE(started(port));
  const pid_t crashed = test::stand_in_pid(starts().at(0));
  ::kill(crashed, SIGKILL);
  ASSERT_TRUE(test::wait_until_ended(crashed, 5s));

  const auto reply = start_on(port);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_NE(test::stand_in_pid(recorded[1]), crashed);
}

TEST_P(EngineStartApi, EngineOutlivesTheServer) {
  start_server();
  const std::uint16_t port = test::free_port();
  ASSERT_TRUE(started(port));
  const pid_t engine_pid = test::stand_in_pid(starts().at(0));
  server_->stop(SIGINT);
  EXPECT_FALSE(test::wait_until_ended(engine_pid, 300ms));
  EXPECT_EQ(test::http_request(port, "GET", "/health").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineStartApi, ::testing::Values(kImage, kVoice),
                         [](const auto& engine) { return std::string(engine.param.name); });

// A slot whose lock was left by an error turns every later start away.
TEST(EngineStart, SlotMarkedByAnEarlierFailureAnswersLockFault) {
  test::TempFolder base{"ondrel-engine-base-"};
  test::install_stand_in_engine(base.path(), "image-engine", "sd15_lcm_server.py");
  test::install_stand_in_engine(base.path(), "voice", "minicpm_o_server.py");
  test::RefusingPort refusing;
  const auto poison = [](EngineProcessSlot& slot) {
    const auto claim =
        slot.claim(1, []() -> Result<ChildProcess> { throw std::runtime_error("unexpected"); });
    return claim.outcome;
  };

  EngineProcessSlot image_slot;
  ASSERT_EQ(poison(image_slot), EngineProcessSlot::Outcome::poisoned);
  const auto image = ensure_image_engine(base.path(), refusing.port(), image_slot);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), "锁异常");

  EngineProcessSlot voice_slot;
  ASSERT_EQ(poison(voice_slot), EngineProcessSlot::Outcome::poisoned);
  const auto voice = ensure_voice_engine(base.path(), refusing.port(), voice_slot);
  ASSERT_FALSE(voice.ok());
  EXPECT_EQ(voice.error(), "锁异常");
  EXPECT_FALSE(voice_slot.held());
}

}  // namespace
}  // namespace ondrel
