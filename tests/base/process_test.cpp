#include "base/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/deadline.hpp"
#include "support/poll.hpp"
#include "support/process_watch.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Every test that could hang on a deadlock runs under `timeout`, which kills
// the whole process group after a while, so a fault fails instead of hanging.
std::vector<std::string> with_deadline(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/timeout", "-s", "KILL", "30"});
  return argv;
}

ChildProcess::Output run_ok(SpawnOptions options, std::string_view input = {}) {
  auto result = run_process(options, input);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? std::move(result.value()) : ChildProcess::Output{};
}

SpawnOptions shell(const std::string& script) {
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  return options;
}

void write_file(const fs::path& path, std::string_view text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  test::write_file(path, text);
  fs::permissions(path, perms);
}

TEST(Process, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code, signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -PIPE $$", -1, SIGPIPE},
  };
  for (const auto& c : cases) {
    const auto output = run_ok(shell(c.script));
    EXPECT_EQ(output.status.code, c.code) << c.script;
    EXPECT_EQ(output.status.signal, c.signal) << c.script;
    EXPECT_EQ(output.status.success(), c.code == 0) << c.script;
  }
}

TEST(Process, DrainsLargeOutputAndErrorTogether) {
  // Error first: a reader that drained stdout to its end before stderr would
  // never see stdout close while the child blocks on a full stderr pipe.
  auto options = shell(
      "yes err | head -c 1048576 >&2; yes out | head -c 1048576; yes err2 | head -c 1000 >&2");
  options.argv = with_deadline(options.argv);
  const auto output = run_ok(options);
  EXPECT_TRUE(output.status.success()) << output.status.signal;
  ASSERT_EQ(output.out.size(), 1048576u);
  ASSERT_EQ(output.err.size(), 1048576u + 1000u);
  EXPECT_EQ(output.out.substr(0, 8), "out\nout\n");
  EXPECT_EQ(output.out.find("err"), std::string::npos);
  EXPECT_EQ(output.err.find("out"), std::string::npos);
  EXPECT_EQ(output.err.substr(1048576, 5), "err2\n");
}

TEST(Process, PipesLargeInputWhileReadingTheEcho) {
  // cat echoes as it reads: writing all input before reading would fill both
  // pipes and stall.
  std::string input;
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += std::to_string(i) + "\n";
  SpawnOptions options;
  options.argv = with_deadline({"/bin/cat"});
  options.in = Stdio::pipe;
  options.out = Stdio::pipe;
  const auto output = run_ok(options, input);
  EXPECT_TRUE(output.status.success()) << output.status.signal;
  EXPECT_TRUE(output.out == input) << output.out.size() << " of " << input.size();
}

TEST(Process, WriteStdinThenCollect) {
  const test::Deadline deadline(std::chrono::seconds(10));
  SpawnOptions options;
  options.argv = {"/bin/cat"};
  options.in = Stdio::pipe;
  options.out = Stdio::pipe;
  auto child = spawn_process(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(child->write_stdin("first "));
  EXPECT_TRUE(child->write_stdin("second"));
  const auto output = child->collect();  // closes stdin, so cat ends
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.out, "first second");
}

TEST(Process, InputToAChildThatStopsReadingIsABrokenPipeNotACrash) {
  // SIGPIPE stays at its default here: the write must still report false.
  auto options = shell("exec 0<&-; echo closed");
  options.in = Stdio::pipe;
  auto child = spawn_process(options);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::string chunk(1 << 20, 'x');
  EXPECT_FALSE(child->write_stdin(chunk));
  const auto output = child->collect();
  EXPECT_EQ(output.out, "closed\n");
  EXPECT_TRUE(output.status.success());

  const auto ran = run_ok(options, chunk);
  EXPECT_EQ(ran.out, "closed\n");
  EXPECT_TRUE(ran.status.success());
}

TEST(Process, ExtraEnvironmentReplacesAndAdds) {
  ::setenv("ONDREL_PROCESS_TEST_OLD", "inherited", 1);
  ::setenv("ONDREL_PROCESS_TEST_KEPT", "kept", 1);
  SpawnOptions options;
  options.argv = {"/usr/bin/env"};
  options.out = Stdio::pipe;
  options.extra_env = {{"ONDREL_PROCESS_TEST_OLD", "replaced"},
                       {"ONDREL_PROCESS_TEST_NEW", "first"},
                       {"ONDREL_PROCESS_TEST_NEW", "added"}};
  const auto output = run_ok(options);
  ::unsetenv("ONDREL_PROCESS_TEST_OLD");
  ::unsetenv("ONDREL_PROCESS_TEST_KEPT");

  std::vector<std::string> ours;
  std::istringstream lines(output.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ONDREL_PROCESS_TEST_", 0) == 0) ours.push_back(line);
  }
  std::sort(ours.begin(), ours.end());
  const std::vector<std::string> expected = {"ONDREL_PROCESS_TEST_KEPT=kept",
                                             "ONDREL_PROCESS_TEST_NEW=added",
                                             "ONDREL_PROCESS_TEST_OLD=replaced"};
  EXPECT_EQ(ours, expected);
}

TEST(Process, RunsInTheWorkingFolder) {
  const test::TempFolder dir("ondrel-process-");
  SpawnOptions options;
  options.argv = {"/bin/pwd", "-P"};
  options.out = Stdio::pipe;
  options.working_dir = dir.path();
  EXPECT_EQ(run_ok(options).out, fs::canonical(dir.path()).string() + "\n");
}

TEST(Process, StartFailuresAreReportedWithTheSystemText) {
  const test::TempFolder dir("ondrel-process-");
  write_file(dir.path() / "plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path program;
    std::optional<fs::path> working_dir;
    std::string error;
  } cases[] = {
      {"/nonexistent/ondrel-program", std::nullopt, "No such file or directory (os error 2)"},
      {dir.path() / "plain", std::nullopt, "Permission denied (os error 13)"},
      {dir.path(), std::nullopt, "Permission denied (os error 13)"},
      {"/bin/true", dir.path() / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.argv = {c.program.string()};
    options.working_dir = c.working_dir;
    const auto child = spawn_process(options);
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_EQ(child.error(), c.error) << c.program;
  }
}

// The session id is the sixth field of /proc/<pid>/stat, after the command
// name in parentheses.
pid_t session_of_child(bool new_session) {
  SpawnOptions options;
  options.argv = {"/bin/cat", "/proc/self/stat"};
  options.out = Stdio::pipe;
  options.new_session = new_session;
  auto child = spawn_process(options);
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return -1;
  const pid_t pid = child->pid();
  const auto output = child->collect();
  std::istringstream fields(output.out.substr(output.out.rfind(')') + 1));
  std::string state;
  pid_t ppid = 0, group = 0, session = 0;
  fields >> state >> ppid >> group >> session;
  EXPECT_EQ(ppid, ::getpid());
  return session == pid ? 0 : session;
}

TEST(Process, NewSessionMakesTheChildASessionLeader) {
  EXPECT_EQ(session_of_child(true), 0);  // 0: its own pid
  EXPECT_EQ(session_of_child(false), ::getsid(0));
}

TEST(Process, NullStreamsAreTheNullDevice) {
  // The shell reports on its own descriptors through the one stream we capture
  // (read before the redirection, which the shell applies to itself).
  SpawnOptions options;  // every stream defaults to the null device
  options.argv = {"/bin/sh", "-c", "x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$x\" >&2"};
  options.err = Stdio::pipe;
  EXPECT_EQ(run_ok(options).err, "/dev/null\n/dev/null\n");

  options = SpawnOptions{};
  options.argv = {"/bin/sh", "-c", "readlink /proc/$$/fd/2"};
  options.out = Stdio::pipe;
  EXPECT_EQ(run_ok(options).out, "/dev/null\n");
}

TEST(Process, ChildInheritsNoDescriptorOfOurs) {
  // Opened without close-on-exec on purpose: the spawn must close it anyway.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  SpawnOptions options;
  options.argv = {"/bin/ls", "/proc/self/fd"};
  options.out = Stdio::pipe;
  const auto output = run_ok(options);
  ::close(leaked);
  // 0, 1 and 2, and the folder that ls itself opened to list them.
  EXPECT_EQ(output.out, "0\n1\n2\n3\n");
}

TEST(Process, ChildStartsWithDefaultSignalsUnblocked) {
  // The server ignores SIGPIPE, and a server started in the background
  // inherits SIGINT ignored; neither may reach the programs it starts.
  struct sigaction ignore = {};
  struct sigaction old_pipe = {};
  struct sigaction old_int = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGINT, &ignore, &old_int);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  SpawnOptions options;
  options.argv = {"/bin/cat", "/proc/self/status"};
  options.out = Stdio::pipe;
  const auto output = run_ok(options);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);

  auto mask_of = [&](const std::string& key) {
    const auto at = output.out.find("\n" + key + ":\t");
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos
               ? ~0ULL
               : std::stoull(output.out.substr(at + key.size() + 3), nullptr, 16);
  };
  const auto bit = [](int signal_number) { return 1ULL << (signal_number - 1); };
  EXPECT_EQ(mask_of("SigIgn") & (bit(SIGPIPE) | bit(SIGINT)), 0u);
  EXPECT_EQ(mask_of("SigBlk"), 0u);
}

TEST(Process, KillEndsTheChildAndWaitReportsTheSignal) {
  SpawnOptions options;
  options.argv = {"/bin/sleep", "30"};
  auto child = spawn_process(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_FALSE(child->try_wait().has_value());
  EXPECT_TRUE(child->kill());
  const auto status = child->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.code, -1);
  EXPECT_FALSE(status.success());
  // Reaped: the pid may belong to someone else now.
  EXPECT_FALSE(child->kill());
  EXPECT_EQ(child->wait().signal, SIGKILL);
  ASSERT_TRUE(child->try_wait().has_value());
  EXPECT_EQ(child->try_wait()->signal, SIGKILL);

  // A moved-from handle must not wait for or signal anything.
  ChildProcess moved = std::move(child.value());
  EXPECT_FALSE(child->kill());
  EXPECT_EQ(moved.wait().signal, SIGKILL);
}

TEST(Process, TryWaitReapsAFinishedChild) {
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "exit 7"};
  auto child = spawn_process(options);
  ASSERT_TRUE(child.ok()) << child.error();
  std::optional<ExitStatus> status;
  ASSERT_TRUE(test::poll_until([&] { return (status = child->try_wait()).has_value(); },
                               std::chrono::seconds(10)));
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(child->wait().code, 7);
}

TEST(FindExecutable, FirstAbsoluteEntryWithAnExecutableRegularFile) {
  const test::TempFolder dir("ondrel-process-");
  const auto& root = dir.path();
  const auto executable = fs::perms::owner_all;
  const auto readable = fs::perms::owner_read | fs::perms::owner_write;
  write_file(root / "prog", "#!/bin/sh\n", executable);  // reachable through "" and "."
  write_file(root / "rel" / "prog", "#!/bin/sh\n", executable);
  fs::create_directories(root / "folder" / "prog");
  write_file(root / "plain" / "prog", "#!/bin/sh\n", readable);
  write_file(root / "one" / "prog", "#!/bin/sh\n", executable);
  write_file(root / "two" / "prog", "#!/bin/sh\n", executable);
  fs::create_directories(root / "link");
  fs::create_symlink(root / "one" / "prog", root / "link" / "prog");
  fs::create_directories(root / "dangling");
  fs::create_symlink(root / "nowhere", root / "dangling" / "prog");

  const auto previous = fs::current_path();
  fs::current_path(root);
  const std::string at = root.string();
  struct Case {
    std::string path_list;
    std::string name;
    std::optional<fs::path> found;
  } cases[] = {
      {"::rel:.:" + at + "/one", "prog", root / "one" / "prog"},
      {"", "prog", std::nullopt},
      {"rel:.", "prog", std::nullopt},
      {at + "/folder:" + at + "/plain:" + at + "/two", "prog", root / "two" / "prog"},
      {at + "/one:" + at + "/two", "prog", root / "one" / "prog"},
      {at + "/two:" + at + "/one", "prog", root / "two" / "prog"},
      {at + "/dangling:" + at + "/link", "prog", root / "link" / "prog"},
      {at + "/folder:" + at + "/plain", "prog", std::nullopt},
      {at + "/one:", "missing", std::nullopt},
      {at, "one/prog", std::nullopt},  // a name with a folder is not searched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_executable(c.name, c.path_list), c.found) << c.path_list << " " << c.name;
  }
  fs::current_path(previous);
}

TEST(Process, PastTheLimitTheChildAndItsSessionAreKilled) {
  // The helper keeps the output open, as a browser's helpers do; it prints its
  // pid first so that the test can see it die with the leader.
  auto options = shell("sleep 60 & echo $!; exec sleep 60");
  const auto result = run_process_within(options, {}, std::chrono::milliseconds(300));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->status.signal, SIGKILL);
  const pid_t helper = std::atoi(result->out.c_str());
  ASSERT_GT(helper, 1) << result->out;
  EXPECT_TRUE(test::wait_until_ended(helper, std::chrono::seconds(10)));
}

TEST(Process, WithinTheLimitTheRunEndsWithTheChildNotWithItsHelpers) {
  // The child reads all of its input and ends while a helper of its session
  // still holds its output open: the run returns with the child's status and
  // everything it wrote instead of waiting for the helper or the limit.
  auto options = shell("cat; echo; echo oops >&2; sleep 60 & echo $!; exit 3");
  options.in = Stdio::pipe;
  const std::string input(200000, 'x');
  const auto result = run_process_within(options, input, std::chrono::seconds(60));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->status.code, 3);
  EXPECT_EQ(result->err, "oops\n");
  ASSERT_GT(result->out.size(), input.size() + 1);
  EXPECT_EQ(result->out.substr(0, input.size()), input);
  const pid_t helper = std::atoi(result->out.c_str() + input.size() + 1);
  ASSERT_GT(helper, 1);
  ::kill(helper, SIGKILL);

  // A child that closes its output and goes on running is still held to the limit.
  const auto closed =
      run_process_within(shell("exec >&- 2>&-; sleep 60"), {}, std::chrono::milliseconds(300));
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_TRUE(closed->timed_out);
}

}  // namespace
}  // namespace ondrel
