#include "ollama/process_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/deadline.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/fake_ollama_executable.hpp"
#include "support/http_test_client.hpp"
#include "support/process_watch.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A temporary folder with files and folders made in it.
class TempDir {
 public:
  const fs::path& path() const { return folder_.path(); }
  // Creates the missing parent folders as well, so a nested path such as
  // app/Programs/Ollama/ollama.exe needs no setup of its own.
  fs::path file(const fs::path& relative, fs::perms perms = fs::perms::owner_all) const {
    const fs::path target = path() / relative;
    fs::create_directories(target.parent_path());
    test::write_file(target, "#!/bin/sh\n");
    // Permissions are set after the write, since a mode such as owner_read would otherwise stand
    // in the way of writing the content.
    fs::permissions(target, perms);
    return target;
  }
  fs::path folder(const fs::path& relative) const {
    fs::create_directories(path() / relative);
    return path() / relative;
  }

 private:
  test::TempFolder folder_;
};

TEST(OllamaExecutable, IsFoundUnderLocalAppDataThenOnPath) {
  TempDir dir;
  const fs::path app_file = dir.file("app/Programs/Ollama/ollama.exe");
  // A folder that bears the executable's name: existence alone must not count as a match, so the
  // search has to move on to PATH.
  dir.folder("app-with-folder/Programs/Ollama/ollama.exe");
  // The byte 0xff can never occur in valid UTF-8. A real file is made below this root, so the case
  // shows the candidate being passed over for its encoding and not because the file is missing.
  const std::string bad_utf8_root = (dir.path() / "bad\xff").string();
  dir.file("bad\xff/Programs/Ollama/ollama.exe");
  dir.folder("has-folder/ollama");
  const fs::path bin_file = dir.file("bin/ollama");
  const std::string app = (dir.path() / "app").string();
  // Only the last entry can match: "relative" is not absolute, has-folder holds a folder named
  // ollama, and the double colon yields an empty entry. Finding bin/ollama proves that each of the
  // others is skipped without ending the search.
  const std::string path_list =
      "relative:" + (dir.path() / "has-folder").string() + "::" + (dir.path() / "bin").string();

  // An empty optional in the first two fields means the variable is not set, which is a different
  // case from an empty string; in found it means that no executable is expected.
  const struct {
    const char* name;
    std::optional<std::string> local_app_data;
    std::optional<std::string> path;
    std::optional<fs::path> found;
  } cases[] = {
      {"local app data first", app, path_list, app_file},
      {"folder there is skipped", (dir.path() / "app-with-folder").string(), path_list, bin_file},
      {"relative local app data", "app", path_list, bin_file},
      {"empty local app data", "", path_list, bin_file},
      {"invalid UTF-8", bad_utf8_root, path_list, bin_file},
      {"only path", std::nullopt, path_list, bin_file},
      {"nothing on path", std::nullopt, (dir.path() / "has-folder").string(), std::nullopt},
      {"relative entries only", std::nullopt, "bin:.:", std::nullopt},
      {"neither set", std::nullopt, std::nullopt, std::nullopt},
      {"path unset", (dir.path() / "app-with-folder").string(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_ollama_executable(c.local_app_data, c.path), c.found);
  }
}

TEST(OllamaExecutable, StartPortTakesTheLow16BitsOfANonNegativeInteger) {
  // 65537 is 65536 + 1 and so gives 1, while 65536 gives 0, which is kept and not replaced by the
  // default. A negative number, a float even when whole, a string, a missing key or a body that is
  // no object gives 11434.
  const struct {
    Json body;
    std::uint16_t port;
  } cases[] = {
      {{{"port", 11435}}, 11435}, {{{"port", 65537}}, 1},      {{{"port", 65536}}, 0},
      {{{"port", -1}}, 11434},    {{{"port", 8080.0}}, 11434}, {{{"port", "8080"}}, 11434},
      {Json::object(), 11434},    {Json::array({1}), 11434},   {nullptr, 11434},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_start_port(c.body), c.port) << c.body;
}

// Starts of the stand-in executable with a slot and a quick probe plan of
// the test's own; every start is recorded and killed at the end.
class OllamaStart : public ::testing::Test {
 protected:
  OllamaStartPlan plan(std::string mode, std::string delay_ms = "0") {
    OllamaStartPlan plan;
    // Plans made in one test share this slot, so a later start sees the child that an earlier one
    // left there.
    plan.slot = &slot_;
    // Counts the lookups, so that a test can prove none took place.
    plan.locate = [this] {
      ++searches_;
      return std::optional<fs::path>(test::fake_ollama_bin_dir() / "ollama");
    };
    // mode and delay_ms are captured by copy because the plan outlives this call. The fixture is
    // captured by pointer, so a plan must not be used after its test has ended.
    plan.spawn = [this, mode, delay_ms](const SpawnOptions& options) {
      // The options arrive const, so a copy is extended. Appending keeps whatever
      // ollama_ensure_started put into extra_env, which the tests later check in the record.
      SpawnOptions with_script = options;
      with_script.extra_env.emplace_back("FAKE_OLLAMA_MODE", mode);
      with_script.extra_env.emplace_back("FAKE_OLLAMA_DELAY_MS", delay_ms);
      with_script.extra_env.emplace_back("FAKE_OLLAMA_RECORD", record_.string());
      return spawn_process(with_script);
    };
    // Twenty probes at 100 ms intervals give a child about two seconds to answer, well above the
    // delays of up to 500 ms used below.
    plan.probes = 20;
    plan.probe_interval = 100ms;
    return plan;
  }
  std::vector<Json> starts() const { return test::recorded_lines(record_); }
  // Gives 0 when the record has no usable pid.
  pid_t pid_of(const Json& start) const {
    return static_cast<pid_t>(as_non_negative_integer(find_key(start, "pid")).value_or(0));
  }
  std::string timeout_text(std::uint16_t port) const {
    return "已启动本地 Ollama（端口 " + std::to_string(port) + "），但等待连接超时。";
  }

  TempDir dir_;
  fs::path record_ = dir_.path() / "starts.jsonl";
  // Declared after dir_ and record_, so it is destroyed before them and can still read the record
  // file.
  test::RecordedProcessReaper reaper_{record_};
  EngineProcessSlot slot_;
  std::atomic<int> searches_{0};
};

TEST_F(OllamaStart, AnsweringServiceIsUsedWithoutSearchOrStart) {
  test::FakeHttpService running;
  running.on("GET", "/api/tags",
             test::tags_reply(Json::array({{{"name", "qwen3.5:4b"}, {"size", 9}}})));
  auto status = ollama_ensure_started(running.port(), plan("serve"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->ok);
  EXPECT_EQ(status->active_model, "qwen3.5:4b");
  // The port is probed before anything else; an answer there ends the call without a search and
  // leaves the slot empty.
  EXPECT_EQ(searches_, 0);
  EXPECT_FALSE(slot_.held());
}

TEST_F(OllamaStart, FailsWithoutAnExecutable) {
  OllamaStartPlan no_executable = plan("serve");
  no_executable.locate = [] { return std::optional<fs::path>(); };
  auto status = ollama_ensure_started(test::free_port(), no_executable);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "未在本机找到 Ollama 可执行文件，请先安装 Ollama。");
  EXPECT_FALSE(slot_.held());
}

TEST_F(OllamaStart, ReportsTheSystemTextWhenTheChildCannotStart) {
  // The file exists but has no execute permission, so the lookup succeeds and the failure comes
  // from starting it: EACCES, which is error 13 on Linux. A failed start must leave nothing in the
  // slot.
  const fs::path not_executable =
      dir_.file("app/Programs/Ollama/ollama.exe", fs::perms::owner_read);
  OllamaStartPlan plan_with_file = plan("serve");
  plan_with_file.locate = [&] { return std::optional<fs::path>(not_executable); };
  auto status = ollama_ensure_started(test::free_port(), plan_with_file);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "启动 Ollama 失败：Permission denied (os error 13)");
  EXPECT_FALSE(slot_.held());
}

TEST_F(OllamaStart, StartsServeBoundToThePortAndWaitsForIt) {
  const std::uint16_t port = test::free_port();
  const auto start = std::chrono::steady_clock::now();
  auto status = ollama_ensure_started(port, plan("serve", "300"));
  ASSERT_TRUE(status.ok()) << status.error();
  // The child holds back its answer for 300 ms, so an earlier return would mean that readiness was
  // reported without a successful probe.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(status->port, port);
  EXPECT_EQ(status->active_model, "qwen3.5:4b");
  EXPECT_EQ(status->message, "本地引擎就绪 · qwen3.5:4b");

  const auto recorded = starts();
  ASSERT_EQ(recorded.size(), 1u);
  const Json& child = recorded[0];
  EXPECT_EQ(*find_key(child, "argv"), Json::array({"serve"}));
  EXPECT_EQ(text_at(child, {"OLLAMA_HOST"}), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(text_at(child, {"OLLAMA_NO_CLOUD"}), "1");
  EXPECT_EQ(text_at(child, {"OLLAMA_NOPRUNE"}), "1");
  for (const char* stream : {"stdin", "stdout", "stderr"}) {
    EXPECT_EQ(text_at(child, {stream}), "/dev/null") << stream;
  }
  EXPECT_TRUE(is_true(find_key(child, "own_session")));
  // The slot keeps a pair of port and pid. Both must match the recorded child, since later starts
  // decide by them whether to reuse or replace it.
  ASSERT_TRUE(slot_.held());
  EXPECT_EQ(slot_.held()->first, port);
  EXPECT_EQ(slot_.held()->second, pid_of(child));
}

TEST_F(OllamaStart, ChildThatNeverAnswersIsLeftRunningAndNotStartedTwice) {
  const std::uint16_t port = test::free_port();
  OllamaStartPlan quick = plan("silent");
  // Three probes 100 ms apart bring the time-out quickly, as a silent child would use up any
  // number of them.
  quick.probes = 3;
  auto first = ollama_ensure_started(port, quick);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), timeout_text(port));
  // The short time-out can pass before the child has written its record, so the record is waited
  // for instead of read at once.
  const auto recorded = test::wait_for_fake_ollama_starts(record_, 1, 5s);
  ASSERT_EQ(recorded.size(), 1u);
  const pid_t pid = pid_of(recorded[0]);
  EXPECT_TRUE(test::process_exists(pid));

  auto second = ollama_ensure_started(port, quick);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), timeout_text(port));
  // The second call finds a living child held for the same port, so it only waits again: the same
  // error, still one start and the same pid.
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(slot_.held()->second, pid);
}

TEST_F(OllamaStart, HeldChildThatExitedIsStartedAgain) {
  const std::uint16_t port = test::free_port();
  OllamaStartPlan quick = plan("exit");
  quick.probes = 3;
  EXPECT_FALSE(ollama_ensure_started(port, quick).ok());
  ASSERT_TRUE(slot_.held());
  const pid_t first_pid = slot_.held()->second;
  // Only a child that has really ended may be started again.
  ASSERT_TRUE(test::wait_until_ended(first_pid, 5s));
  // This call fails like the first, as the new child exits too. What proves the restart is the
  // second record and the changed pid in the slot.
  EXPECT_FALSE(ollama_ensure_started(port, quick).ok());
  EXPECT_EQ(test::wait_for_fake_ollama_starts(record_, 2, 5s).size(), 2u);
  ASSERT_TRUE(slot_.held());
  EXPECT_NE(slot_.held()->second, first_pid);
}

TEST_F(OllamaStart, StartForAnotherPortEndsTheHeldChildFirst) {
  const std::uint16_t first_port = test::free_port();
  ASSERT_TRUE(ollama_ensure_started(first_port, plan("serve")).ok());
  const pid_t first_pid = slot_.held()->second;

  std::uint16_t second_port = test::free_port();
  while (second_port == first_port) second_port = test::free_port();
  auto status = ollama_ensure_started(second_port, plan("serve"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->port, second_port);
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_EQ(slot_.held()->first, second_port);
  // Killed and reaped by the slot, so the process is gone altogether.
  EXPECT_FALSE(test::process_exists(first_pid));
  // The first port must have gone quiet as well, so the old service is not left answering beside
  // the new one.
  EXPECT_FALSE(ollama_engine_status(first_port, "").ok);
}

TEST_F(OllamaStart, NoLockIsHeldWhileAStartWaitsForItsChild) {
  const test::Deadline deadline(std::chrono::seconds(60));
  const std::uint16_t waiting_port = test::free_port();
  std::uint16_t other_port = test::free_port();
  while (other_port == waiting_port) other_port = test::free_port();
  OllamaStartPlan long_wait = plan("silent");
  // Forty probes at 100 ms make this start wait for about four seconds, which leaves time for the
  // other start to finish in between.
  long_wait.probes = 40;
  std::atomic<bool> waiting_done{false};
  std::thread waiting([&] {
    const auto status = ollama_ensure_started(waiting_port, long_wait);
    // Success and failure are folded into one string, so an unexpected success is printed as
    // "ready" instead of error() being read from a good result.
    EXPECT_EQ(status.ok() ? "ready" : status.error(), timeout_text(waiting_port));
    waiting_done = true;
  });
  // Only stored here and asserted after the join: an ASSERT returns from the test at once, and
  // destroying a thread that is still joinable calls std::terminate.
  const bool child_up = test::wait_for_fake_ollama_starts(record_, 1, 5s).size() == 1;

  // The slot is free while the first start sleeps and probes, so a start for
  // another port replaces its child at once instead of queueing behind it.
  if (child_up) {
    auto status = ollama_ensure_started(other_port, plan("serve"));
    EXPECT_TRUE(status.ok()) << status.error();
    // The first start must still be waiting at this point; had the second one queued behind it,
    // the flag would already be set.
    EXPECT_FALSE(waiting_done);
  }
  waiting.join();
  ASSERT_TRUE(child_up);
  ASSERT_TRUE(slot_.held());
  EXPECT_EQ(slot_.held()->first, other_port);
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(OllamaStart, ConcurrentStartsForOnePortStartOneChild) {
  const test::Deadline deadline(std::chrono::seconds(30));
  const std::uint16_t port = test::free_port();
  // The 500 ms delay leaves a window in which the other threads find the child started but not yet
  // answering. They must wait for it and not spawn their own.
  const OllamaStartPlan slow = plan("serve", "500");
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (ollama_ensure_started(port, slow).ok()) ++ready;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ready, 6);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(OllamaStart, FailureInsideTheSlotPoisonsItForLaterStarts) {
  OllamaStartPlan throwing = plan("serve");
  // Throws while the slot is in use. The exception must not reach the caller; it comes back as an
  // error result.
  throwing.spawn = [](const SpawnOptions&) -> Result<ChildProcess> {
    throw std::runtime_error("unexpected");
  };
  auto first = ollama_ensure_started(test::free_port(), throwing);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "锁状态异常");

  // This plan has a working spawn and shares only the slot with the first, so the repeated error
  // comes from the slot's state. The empty record confirms that no child was launched.
  auto later = ollama_ensure_started(test::free_port(), plan("serve"));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "锁状态异常");
  EXPECT_TRUE(starts().empty());
}

}  // namespace
}  // namespace ondrel
