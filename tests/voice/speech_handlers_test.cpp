#include <gtest/gtest.h>

#include <regex>

#include "base/base64.hpp"
#include "support/fake_programs.hpp"
#include "support/process_watch.hpp"
#include "support/scoped_env.hpp"
#include "voice/speech.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestServer;

// What the stand-in writes as its WAV.
std::string audio_of(const std::string& kind) {
  return base64_encode(std::string("RIFF") + std::string(40, '\0') + "spoken by " + kind);
}

Json spoken_by(const std::string& kind) {
  return {{"audioBase64", audio_of(kind)}, {"mimeType", "audio/wav"}};
}

Json error_of(const std::string& message) { return {{"error", message}}; }

class ReadAloud : public ::testing::Test {
 protected:
  // The server's temporary folder: what a synthesis leaves there is seen here.
  TempFolder tmp_{"ondrel-tts-tmp-"};
  TempFolder scratch_{"ondrel-tts-scratch-"};
  fs::path record_ = scratch_.path() / "speech.jsonl";

  // `runtime_mode` nullopt: no speech runtime anywhere. `path`: the folders
  // of PATH, which choose the fallback.
  test::ServerSetup setup(std::optional<std::string> runtime_mode,
                          const std::vector<fs::path>& path,
                          const std::string& fallback_mode = "wav") const {
    test::ServerSetup setup;
    std::string path_list;
    for (const auto& folder : path) path_list += (path_list.empty() ? "" : ":") + folder.string();
    setup.env = {{"TMPDIR", tmp_.path().string()},
                 {"PATH", path_list},
                 {"ONDREL_SPEECH_RUNTIME", runtime_mode ? test::fake_speech_runtime_dir().string()
                                                        : scratch_.path().string()},
                 {"FAKE_RUNTIME_MODE", runtime_mode.value_or("wav")},
                 {"FAKE_POWERSHELL_MODE", fallback_mode},
                 {"FAKE_ESPEAK_MODE", fallback_mode},
                 {"FAKE_SPEECH_RECORD", record_.string()}};
    return setup;
  }

  std::vector<Json> runs() const { return test::recorded_lines(record_); }
  std::vector<Json> runs(std::string_view kind) const {
    std::vector<Json> of_kind;
    for (auto& run : runs()) {
      if (run["kind"] == kind) of_kind.push_back(std::move(run));
    }
    return of_kind;
  }
  // The kinds of the runs, in order.
  std::vector<std::string> run_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& run : runs()) kinds.push_back(run["kind"]);
    return kinds;
  }
  // Holds an espeak-ng that cannot start: its interpreter is missing.
  fs::path unstartable_espeak_dir() const {
    const fs::path dir = scratch_.path() / "unstartable";
    fs::create_directories(dir);
    test::write_file(dir / "espeak-ng", "#!/nonexistent/interpreter\n");
    fs::permissions(dir / "espeak-ng", fs::perms::owner_all);
    return dir;
  }
  bool tmp_is_empty() const { return test::folder_names(tmp_.path()).empty(); }
  std::string wav_pattern() const {
    return tmp_.path().string() + "/ondrel-tts-[0-9a-f]{32}\\.wav";
  }
};

TEST_F(ReadAloud, TheRuntimeReadsTheCleanedTextOnItsInput) {
  TestServer server(setup("wav", {test::fake_powershell_dir()}));
  const auto reply = server.json("POST", "/api/voice/tts",
                                 {{"text", " \n## 第一步\n（2-1）共情 **用户** "}, {"speed", 1}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), spoken_by("runtime"));

  const auto lines = runs();
  ASSERT_EQ(lines.size(), 1u);  // no fallback
  const Json& run = lines[0];
  EXPECT_EQ(run["kind"], "runtime");
  EXPECT_EQ(run["text"], "第一步，共情 用户");  // to its end, without a line break
  const std::string wav = run["wav"];
  EXPECT_TRUE(std::regex_match(wav, std::regex(wav_pattern()))) << wav;
  EXPECT_EQ(run["argv"], Json({wav, "1.00"}));
  EXPECT_EQ(run["cwd"], test::fake_speech_runtime_dir().string());
  EXPECT_TRUE(run["stdin"].get<std::string>().starts_with("pipe:"));
  EXPECT_EQ(run["stdout"], "/dev/null");
  EXPECT_EQ(run["stderr"], "/dev/null");
  EXPECT_EQ(run["own_session"], false);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadAloud, ARuntimeFolderNamedRelativeToTheServersFolderIsRunFromIt) {
  // The runtime runs in its own folder, so a relative program path would be
  // looked up a second time from there.
  auto relative = setup("wav", {test::fake_powershell_dir()});
  relative.env["ONDREL_SPEECH_RUNTIME"] = "rt";
  TestServer server(relative);
  fs::create_directory_symlink(test::fake_speech_runtime_dir(), server.dir() / "rt");
  const auto reply = server.json("POST", "/api/voice/tts", {{"text", "你好"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), spoken_by("runtime"));
  const auto lines = runs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["cwd"], test::fake_speech_runtime_dir().string());
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadAloud, TheSpeedReachesTheRuntimeWithTwoDigits) {
  TestServer server(setup("wav", {}));
  struct Case {
    Json speed;  // null: no key
    std::string text;
  } cases[] = {{nullptr, "0.92"}, {0, "0.92"},     {-1, "0.92"},    {0.5, "0.75"},
               {2, "1.35"},       {1, "1.00"},     {1.1, "1.10"},   {"fast", "0.92"},
               {true, "0.92"},    {1e300, "1.35"}, {-1e300, "0.92"}};
  for (const auto& c : cases) {
    Json body = {{"text", "你好"}};
    if (!c.speed.is_null()) body["speed"] = c.speed;
    EXPECT_EQ(server.json("POST", "/api/voice/tts", body).status, 200) << c.speed.dump();
  }
  const auto lines = runs();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["argv"][1], cases[i].text) << cases[i].speed.dump();
  }
}

TEST_F(ReadAloud, ARuntimeThatFailsFallsBackToPowerShellWithoutATrace) {
  const std::string text = "It's \u2019ok\u2019";
  for (const std::optional<std::string>& mode :
       {std::optional<std::string>("fail"), std::optional<std::string>("header"),
        std::optional<std::string>("none"), std::optional<std::string>()}) {
    const std::string label = mode.value_or("no runtime");
    fs::remove(record_);
    TestServer server(setup(mode, {test::fake_powershell_dir(), test::fake_espeak_dir()}));
    const auto reply = server.json("POST", "/api/voice/tts", {{"text", text}});
    EXPECT_EQ(reply.status, 200) << label;
    EXPECT_EQ(reply.json(), spoken_by("powershell")) << label;
    EXPECT_TRUE(tmp_is_empty()) << label;

    const auto lines = runs();
    ASSERT_EQ(lines.size(), mode ? 2u : 1u) << label;
    const Json& ps = lines.back();
    EXPECT_EQ(ps["program"], "powershell.exe") << label;
    const std::string wav = ps["wav"];
    if (mode) {
      EXPECT_EQ(lines[0]["wav"], wav) << label;
    }
    EXPECT_TRUE(std::regex_match(wav, std::regex(wav_pattern()))) << wav;
    // Doubled quotes keep the text whole inside PowerShell's string.
    EXPECT_EQ(ps["text"], text) << label;
    EXPECT_EQ(ps["argv"], Json({"-NoProfile", "-Command",
                                "Add-Type -AssemblyName System.Speech; $s = New-Object "
                                "System.Speech.Synthesis.SpeechSynthesizer; "
                                "$s.SetOutputToWaveFile('" +
                                    wav +
                                    "'); $s.Speak('It''s \u2019\u2019ok\u2019\u2019'); "
                                    "$s.Dispose()"}))
        << label;
    EXPECT_EQ(ps["own_session"], true) << label;
    EXPECT_EQ(ps["stdin"], "/dev/null") << label;  // the server's own streams
  }

  // A runtime that cannot be started is passed over just as silently.
  TempFolder plain("ondrel-tts-plain-");
  test::write_file(plain.path() / "sarnowel-kokoro", "#!/bin/sh\n");  // not executable
  fs::remove(record_);
  auto unstartable = setup(std::nullopt, {test::fake_powershell_dir()});
  unstartable.env["ONDREL_SPEECH_RUNTIME"] = plain.path().string();
  TestServer server(unstartable);
  const auto reply = server.json("POST", "/api/voice/tts", {{"text", text}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), spoken_by("powershell"));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadAloud, PowerShellOutcomes) {
  struct Case {
    std::vector<fs::path> path;
    std::string mode;
    int status;
    Json reply;
    std::string program;
  } cases[] = {
      {{test::fake_pwsh_dir(), test::fake_powershell_dir()},
       "wav",
       200,
       spoken_by("powershell"),
       "powershell.exe"},
      {{test::fake_pwsh_dir(), test::fake_espeak_dir()},
       "wav",
       200,
       spoken_by("powershell"),
       "pwsh"},
      {{test::fake_powershell_dir()},
       "fail",
       500,
       error_of("本机语音合成返回错误"),
       "powershell.exe"},
      // A bare header is silence reported as speech.
      {{test::fake_powershell_dir()},
       "header",
       500,
       error_of("本机语音合成返回错误"),
       "powershell.exe"},
      {{test::fake_powershell_dir()},
       "none",
       500,
       error_of("No such file or directory (os error 2)"),
       "powershell.exe"},
  };
  for (const auto& c : cases) {
    fs::remove(record_);
    TestServer server(setup(std::nullopt, c.path, c.mode));
    const auto reply = server.json("POST", "/api/voice/tts", {{"text", "你好"}});
    EXPECT_EQ(reply.status, c.status) << c.program << " " << c.mode;
    EXPECT_EQ(reply.json(), c.reply) << c.program << " " << c.mode;
    const auto lines = runs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["program"], c.program);
    EXPECT_TRUE(tmp_is_empty()) << c.program << " " << c.mode;
  }
}

TEST_F(ReadAloud, WithoutPowerShellEspeakReadsTheTextOnItsInput) {
  {
    TestServer server(setup(std::nullopt, {test::fake_espeak_dir()}));
    const auto reply =
        server.json("POST", "/api/voice/tts", {{"text", "第一行\n第二行"}, {"speed", 0.5}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), spoken_by("espeak"));
    const auto lines = runs("espeak");
    ASSERT_EQ(lines.size(), 1u);
    const std::string wav = lines[0]["wav"];
    EXPECT_TRUE(std::regex_match(wav, std::regex(wav_pattern()))) << wav;
    EXPECT_EQ(lines[0]["argv"], Json({"-v", "cmn-latn-pinyin", "-s", "131", "-w", wav, "--stdin"}));
    EXPECT_EQ(lines[0]["text"], "第一行，第二行");
    EXPECT_EQ(lines[0]["own_session"], true);
    EXPECT_TRUE(tmp_is_empty());
  }
  struct Case {
    std::vector<fs::path> path;
    std::string mode;
    std::string error;
  } cases[] = {
      {{test::fake_espeak_dir()}, "fail", "本机语音合成返回错误"},
      {{test::fake_espeak_dir()}, "header", "本机语音合成返回错误"},
      {{}, "wav", "本机语音合成失败：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    TestServer server(setup(std::nullopt, c.path, c.mode));
    const auto reply = server.json("POST", "/api/voice/tts", {{"text", "你好"}});
    EXPECT_EQ(reply.status, 500) << c.mode;
    EXPECT_EQ(reply.json(), error_of(c.error)) << c.mode;
    EXPECT_TRUE(tmp_is_empty()) << c.mode;
  }
}

TEST_F(ReadAloud, EveryChildReachesNoSoundServerAndInheritsTheRest) {
  // A failing runtime and a failing PowerShell bring all four children into
  // one request: the runtime, PowerShell, espeak-ng's voice list and espeak-ng.
  auto quiet = setup("fail", {test::fake_pwsh_dir(), test::fake_espeak_dir()}, "fail");
  quiet.env["FAKE_ESPEAK_MODE"] = "wav";
  // What the server inherits from a desktop session: its own sound server.
  const std::map<std::string, std::string> session = {
      {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"},
      {"PULSE_CLIENTCONFIG", (scratch_.path() / "client.conf").string()},
      {"HOME", (scratch_.path() / "home").string()},
      {"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
      {"ONDREL_TEST_INHERITED", "kept"}};
  quiet.env.insert(session.begin(), session.end());
  TestServer server(quiet);
  const auto reply = server.json("POST", "/api/voice/tts", {{"text", "你好"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), spoken_by("espeak"));

  EXPECT_EQ(run_kinds(), (std::vector<std::string>{"runtime", "powershell", "voices", "espeak"}));
  for (const auto& line : runs()) {
    const Json& env = line["env"];
    const std::string kind = line["kind"];
    EXPECT_EQ(env["PULSE_SERVER"], "unix:/dev/null/no-sound-server") << kind;
    EXPECT_EQ(env["PULSE_CLIENTCONFIG"], "/dev/null") << kind;
    for (const char* inherited : {"HOME", "XDG_RUNTIME_DIR", "ONDREL_TEST_INHERITED"}) {
      EXPECT_EQ(env[inherited], session.at(inherited)) << kind << " " << inherited;
    }
    for (const char* inherited : {"TMPDIR", "PATH", "FAKE_SPEECH_RECORD"}) {
      EXPECT_EQ(env[inherited], quiet.env.at(inherited)) << kind << " " << inherited;
    }
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadAloud, EspeakReadsMandarinWithThePinyinVoiceWhereItIsListed) {
  // An espeak-ng that cannot start has no list either: the request answers
  // why it could not start.
  const fs::path broken = unstartable_espeak_dir();
  struct Case {
    fs::path espeak_dir;
    std::string voices;  // what the stand-in's voice list holds
    std::string voice;   // the voice of both read-alouds, or "" when none starts
    std::size_t lists;   // voice lists read for two read-alouds
  } cases[] = {
      {test::fake_espeak_dir(), "pinyin", "cmn-latn-pinyin", 1},
      {test::fake_espeak_dir(), "cmn", "cmn", 1},
      // A list that could not be read is asked for again.
      {test::fake_espeak_dir(), "fail", "cmn", 2},
      {broken, "pinyin", "", 0},
  };
  for (const auto& c : cases) {
    const std::string label = c.espeak_dir.filename().string() + " " + c.voices;
    fs::remove(record_);
    auto voices = setup(std::nullopt, {c.espeak_dir});
    voices.env["FAKE_ESPEAK_VOICES"] = c.voices;
    TestServer server(voices);
    for (int read_aloud = 0; read_aloud < 2; ++read_aloud) {
      const auto reply = server.json("POST", "/api/voice/tts", {{"text", "你好"}, {"speed", 1.1}});
      if (c.voice.empty()) {
        EXPECT_EQ(reply.status, 500) << label;
        EXPECT_EQ(reply.json(),
                  error_of("本机语音合成失败：No such file or directory (os error 2)"))
            << label;
      } else {
        EXPECT_EQ(reply.status, 200) << label;
      }
    }
    const auto lists = runs("voices");
    ASSERT_EQ(lists.size(), c.lists) << label;
    for (const auto& list : lists) EXPECT_EQ(list["argv"], Json({"--voices=cmn"})) << label;
    const auto spoken = runs("espeak");
    ASSERT_EQ(spoken.size(), c.voice.empty() ? 0u : 2u) << label;
    for (const auto& run : spoken) {
      // The speed rule stays: 175 words a minute at speed 1.
      EXPECT_EQ(run["argv"], Json({"-v", c.voice, "-s", "193", "-w", run["wav"], "--stdin"}))
          << label;
    }
    EXPECT_TRUE(tmp_is_empty()) << label;
  }
}

TEST_F(ReadAloud, APowerShellThatFailsIsFollowedByEspeak) {
  const std::string no_file = "No such file or directory (os error 2)";
  const fs::path broken = unstartable_espeak_dir();
  struct Case {
    std::string powershell;  // the stand-ins' modes
    std::string espeak;
    fs::path espeak_dir;
    int status;
    Json reply;
  } cases[] = {
      {"fail", "wav", test::fake_espeak_dir(), 200, spoken_by("espeak")},
      {"header", "wav", test::fake_espeak_dir(), 200, spoken_by("espeak")},
      {"none", "wav", test::fake_espeak_dir(), 200, spoken_by("espeak")},
      // Both fail: the answer is espeak-ng's.
      {"none", "fail", test::fake_espeak_dir(), 500, error_of("本机语音合成返回错误")},
      {"fail", "none", test::fake_espeak_dir(), 500, error_of(no_file)},
      {"header", "header", test::fake_espeak_dir(), 500, error_of("本机语音合成返回错误")},
      {"none", "wav", broken, 500, error_of("本机语音合成失败：" + no_file)},
  };
  for (const auto& c : cases) {
    const std::string label = c.powershell + " then " + c.espeak;
    fs::remove(record_);
    auto order = setup(std::nullopt, {test::fake_pwsh_dir(), c.espeak_dir}, c.powershell);
    order.env["FAKE_ESPEAK_MODE"] = c.espeak;
    TestServer server(order);
    const auto reply = server.json("POST", "/api/voice/tts", {{"text", "你好"}});
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.json(), c.reply) << label;
    const std::vector<std::string> expected =
        c.espeak_dir == test::fake_espeak_dir()
            ? std::vector<std::string>{"powershell", "voices", "espeak"}
            : std::vector<std::string>{"powershell"};
    EXPECT_EQ(run_kinds(), expected) << label;
    EXPECT_TRUE(tmp_is_empty()) << label;
  }
}

TEST_F(ReadAloud, RefusesMissingTextAndTextWithNothingToSpeak) {
  TestServer server(setup("wav", {test::fake_espeak_dir()}));
  for (const Json& body :
       {Json::object(), Json{{"text", 5}}, Json{{"text", " \u3000\n\t"}}, Json::array({"你好"})}) {
    const auto reply = server.json("POST", "/api/voice/tts", body);
    EXPECT_EQ(reply.status, 400) << body.dump();
    EXPECT_EQ(reply.json(), error_of("缺少朗读文本")) << body.dump();
  }
  const auto reply = server.json("POST", "/api/voice/tts", {{"text", "## ** > #"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), error_of("朗读文本为空"));
  EXPECT_TRUE(runs().empty());
}

TEST_F(ReadAloud, ChildrenPastTheLimitAreKilled) {
  // A runtime, a PowerShell and a voice list that hang are each killed and
  // the next step goes on; an espeak-ng that hangs is killed and fails the
  // request. The voices found are this test's own.
  SynthesizerVoices voices;
  test::ScopedEnv env;
  env.set("TMPDIR", tmp_.path().string())
      .set("PATH", test::fake_pwsh_dir().string() + ":" + test::fake_espeak_dir().string())
      .set("ONDREL_SPEECH_RUNTIME", test::fake_speech_runtime_dir().string())
      .set("FAKE_RUNTIME_MODE", "hang")
      .set("FAKE_POWERSHELL_MODE", "hang")
      .set("FAKE_ESPEAK_VOICES", "hang")
      .set("FAKE_ESPEAK_MODE", "wav")
      .set("FAKE_SPEECH_RECORD", record_.string());
  const auto limit = std::chrono::seconds(2);
  const auto fell_back = synthesize_speech_blocking(scratch_.path(), voices, "你好", 1.0f, limit);
  ASSERT_TRUE(fell_back.ok()) << fell_back.error();
  EXPECT_EQ(*fell_back, audio_of("espeak"));

  env.set("ONDREL_SPEECH_RUNTIME", scratch_.path().string())
      .set("PATH", test::fake_espeak_dir().string())
      .set("FAKE_ESPEAK_VOICES", "pinyin")
      .set("FAKE_ESPEAK_MODE", "hang");
  const auto failed = synthesize_speech_blocking(scratch_.path(), voices, "你好", 1.0f, limit);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "本机语音合成失败：超时（2 秒）");

  const auto lines = runs();
  const auto kinds = run_kinds();
  ASSERT_EQ(kinds, (std::vector<std::string>{"runtime", "powershell", "voices", "espeak", "voices",
                                             "espeak"}));
  // The list that was cut off gives the plain voice and is asked for again.
  EXPECT_EQ(lines[3]["argv"][1], "cmn");
  EXPECT_EQ(lines[5]["argv"][1], "cmn-latn-pinyin");
  for (const std::size_t hung : {0u, 1u, 2u, 5u}) {
    const auto pid = as_non_negative_integer(find_key(lines[hung], "pid"));
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(test::wait_until_ended(static_cast<pid_t>(*pid), std::chrono::seconds(10)))
        << kinds[hung];
  }
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace ondrel
