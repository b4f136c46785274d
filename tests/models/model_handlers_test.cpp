// The model routes through the real server: listing, download start and
// pause, the Ollama pull against a fake Ollama, delete, and listings whose
// folder walks fail or hold still.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>

#include "support/deadline.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/folder_fault.hpp"
#include "support/held_port.hpp"
#include "support/poll.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpService;
using test::FakeReply;
using test::TestServer;

// A port on which nothing listens: a service's, once it has gone.
std::uint16_t closed_port() {
  FakeHttpService gone;
  return gone.port();
}

class ModelRoutes : public ::testing::Test {
 protected:
  ModelRoutes() {
    fs::create_directories(bin_);
    fs::create_directories(no_runtime_);
    fs::create_directories(no_programs_);
    // A PowerShell that reports 24 GiB; there is no Ollama executable.
    test::write_file(bin_ / "pwsh", "#!/bin/sh\nprintf '25769803776|Fake CPU|Fake GPU\\r\\n'\n");
    ::chmod((bin_ / "pwsh").c_str(), 0755);
    ollama_.on("GET", "/api/tags",
               test::tags_reply(Json::array({{{"name", "qwen3.5:4b"}, {"size", 5}}})));
  }

  std::unique_ptr<TestServer> start(const fs::path& runtime,
                                    std::map<std::string, std::string> env = {}) {
    env.try_emplace("PATH", bin_.string());
    env.try_emplace("LOCALAPPDATA", "");
    env.try_emplace("ONDREL_SPEECH_RUNTIME", runtime.string());
    return std::make_unique<TestServer>(test::ServerSetup{.env = std::move(env)});
  }
  // Without PowerShell or lspci, so that the probe walks this machine's
  // display devices and no child inherits the fault.
  std::unique_ptr<TestServer> start_with(const test::FolderFault& fault,
                                         std::map<std::string, std::string> env = {}) {
    env.merge(fault.server_env());
    env["PATH"] = no_programs_.string();
    return start(no_runtime_, std::move(env));
  }

  Json catalog(const TestServer& server, std::uint16_t port) const {
    auto reply = server.request("GET", "/api/models/catalog?port=" + std::to_string(port));
    EXPECT_EQ(reply.status, 200);
    return reply.json();
  }
  Json row(const TestServer& server, const std::string& id) const {
    const Json listing = catalog(server, ollama_.port());
    for (const Json& r : listing.at("models")) {
      if (r.at("id") == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return Json();
  }
  // The row once `done` holds for it, or the last one seen after 10 s.
  Json row_when(const TestServer& server, const std::string& id,
                const std::function<bool(const Json&)>& done) const {
    Json r;
    test::poll_until(
        [&] {
          r = row(server, id);
          return done(r);
        },
        10s);
    return r;
  }
  Json row_settled(const TestServer& server, const std::string& id) const {
    return row_when(server, id, [](const Json& r) { return r.at("status") != "downloading"; });
  }
  test::RawResponse post(const TestServer& server, const std::string& route,
                         const Json& body) const {
    return server.json("POST", "/api/models/" + route, body);
  }
  Json start_pull(const TestServer& server, const std::string& id, Json port) const {
    auto reply = post(server, "download", {{"id", id}, {"port", std::move(port)}});
    EXPECT_EQ(reply.status, 200);
    return reply.json();
  }

  test::TempFolder scratch_;
  fs::path bin_ = scratch_.path() / "bin";
  fs::path no_runtime_ = scratch_.path() / "no-runtime";
  fs::path no_programs_ = scratch_.path() / "no-programs";
  FakeHttpService ollama_;
};

TEST_F(ModelRoutes, TheListingMergesOllamaTheRuntimeAndTheProbe) {
  const fs::path runtime = scratch_.path() / "runtime";
  fs::create_directories(runtime);
  test::write_file(runtime / "sarnowel-kokoro", "#!/bin/sh\n");
  ::chmod((runtime / "sarnowel-kokoro").c_str(), 0755);
  auto server = start(runtime);

  auto reply =
      server->request("GET", "/api/models/catalog?port=%2B" + std::to_string(ollama_.port()));
  ASSERT_EQ(reply.status, 200);
  const Json listing = reply.json();
  EXPECT_EQ(listing.at("ok"), true);
  EXPECT_EQ(listing.at("modelsDir"), (server->dir() / "data" / "models").string());
  const Json& hardware = listing.at("hardware");
  EXPECT_EQ(hardware.at("os"), "Linux");
  EXPECT_EQ(hardware.at("memoryGb"), 24);
  EXPECT_EQ(hardware.at("cpuBrand"), "Fake CPU");
  EXPECT_EQ(hardware.at("tier"), "high");

  const Json& models = listing.at("models");
  ASSERT_EQ(models.size(), 10u);
  EXPECT_EQ(models[0].at("hardwareRecommended"), true);
  EXPECT_EQ(models[1].at("id"), "ollama:qwen3.5:4b");
  EXPECT_EQ(models[1].at("installed"), true);
  EXPECT_EQ(models[1].at("status"), "completed");
  EXPECT_EQ(models[2].at("installed"), false);
  EXPECT_EQ(models[8].at("installed"), true);
  EXPECT_EQ(models[9].at("status"), "idle");
  EXPECT_EQ(ollama_.count("GET", "/api/tags"), 1u);

  // An unreadable port falls back to 11434: the fake is not asked.
  const auto held = test::hold_port(11434);
  if (!held) GTEST_SKIP() << held.error();
  for (const char* port : {"65536", "12ab"}) {
    EXPECT_EQ(server->request("GET", std::string("/api/models/catalog?port=") + port).status, 200);
  }
  EXPECT_EQ(ollama_.count("GET", "/api/tags"), 1u);
  EXPECT_EQ(held->count("GET", "/api/tags"), 2u);
}

TEST_F(ModelRoutes, StartAndPauseCheckTheirInput) {
  auto server = start(no_runtime_);
  for (const Json& body : {Json{{"id", "nope"}}, Json::object(), Json{{"id", 5}}, Json::array()}) {
    auto reply = post(*server, "download", body);
    EXPECT_EQ(reply.status, 400) << body;
    const std::string id = body.is_object() && body.contains("id") && body["id"].is_string()
                               ? body["id"].get<std::string>()
                               : "";
    EXPECT_EQ(reply.json(), (Json{{"error", "未找到模型：" + id}})) << body;
  }

  // The bundled voice is never downloaded.
  EXPECT_EQ(post(*server, "download", {{"id", "kokoro-v1.1-zh"}}).json(),
            (Json{{"ok", true}, {"task", {{"id", "kokoro-v1.1-zh"}, {"status", "completed"}}}}));
  EXPECT_EQ(row(*server, "kokoro-v1.1-zh").at("status"), "idle");

  // A pause of anything answers "paused" and creates nothing.
  EXPECT_EQ(post(*server, "pause", {{"id", "whatever"}}).json(),
            (Json{{"ok", true}, {"task", {{"id", "whatever"}, {"status", "paused"}}}}));
  EXPECT_EQ(post(*server, "pause", Json::array()).json(),
            (Json{{"ok", true}, {"task", {{"id", ""}, {"status", "paused"}}}}));
  EXPECT_EQ(row(*server, "ollama:qwen3.5:2b").at("status"), "idle");
}

TEST_F(ModelRoutes, APullTurnsProgressLinesIntoTheEntry) {
  FakeReply pull =
      test::pull_reply({{{"status", "pulling manifest"}},
                        {{"status", "pulling 8eeb52dfb3bb"}, {"completed", 300}, {"total", 1000}},
                        {{"status", "verifying"}, {"completed", 5}}});
  pull.body += R"({"status":"success"})";  // no final line break: never applied
  ollama_.on("POST", "/api/pull", pull);
  auto server = start(no_runtime_);

  // The port is cut to its low 16 bits.
  EXPECT_EQ(
      start_pull(*server, "ollama:qwen3.5:2b", 65536 + ollama_.port()).at("task").at("status"),
      "downloading");
  const Json done = row_settled(*server, "ollama:qwen3.5:2b");
  EXPECT_EQ(done.at("status"), "completed");
  EXPECT_EQ(done.at("error"), "");
  EXPECT_EQ(done.at("currentFile"), "verifying");
  EXPECT_EQ(done.at("downloadedBytes"), 300);
  EXPECT_EQ(done.at("totalBytes"), 1000);
  EXPECT_EQ(done.at("speedBps"), 0);
  EXPECT_EQ(done.at("installed"), false);  // Ollama does not list it

  const auto sent = ollama_.last("POST", "/api/pull");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, R"({"name":"qwen3.5:2b","stream":true})");
  ASSERT_NE(sent->header("Content-Type"), nullptr);
  EXPECT_EQ(*sent->header("Content-Type"), "application/json");
  ASSERT_NE(sent->header("Accept"), nullptr);
  EXPECT_EQ(*sent->header("Accept"), "*/*");
  EXPECT_EQ(sent->header("User-Agent"), nullptr);

  // A port written as text is no port: 11434 is used, not the fake.
  const auto held = test::hold_port(11434);
  if (!held) GTEST_SKIP() << held.error();
  (void)start_pull(*server, "ollama:qwen3.5:4b-mlx", std::to_string(ollama_.port()));
  const std::string error = row_settled(*server, "ollama:qwen3.5:4b-mlx").at("error");
  EXPECT_TRUE(error.starts_with("无法连接本机 Ollama（端口 11434）：")) << error;
  EXPECT_EQ(held->count("POST", "/api/pull"), 1u);
  EXPECT_EQ(ollama_.count("POST", "/api/pull"), 1u);
}

TEST_F(ModelRoutes, PullFailuresEndInTheirMessages) {
  ollama_.push("POST", "/api/pull",
               test::pull_reply({{{"status", "pulling manifest"}},
                                 {{"error", "pull model manifest: file does not exist"}},
                                 {{"status", "after"}, {"completed", 5}, {"total", 10}}}));
  ollama_.push("POST", "/api/pull", FakeReply::json(500, R"({"error":"boom"})"));
  auto server = start(no_runtime_);

  (void)start_pull(*server, "ollama:qwen3.5:2b", ollama_.port());
  const Json line_error = row_settled(*server, "ollama:qwen3.5:2b");
  EXPECT_EQ(line_error.at("status"), "error");
  EXPECT_EQ(line_error.at("error"), "pull model manifest: file does not exist");
  EXPECT_EQ(line_error.at("currentFile"), "pulling manifest");
  EXPECT_EQ(line_error.at("downloadedBytes"), 0);

  (void)start_pull(*server, "ollama:qwen3.5:2b", ollama_.port());
  EXPECT_EQ(row_settled(*server, "ollama:qwen3.5:2b").at("error"),
            "Ollama 拉取失败 HTTP 500 Internal Server Error");

  const std::uint16_t refused = closed_port();
  (void)start_pull(*server, "ollama:qwen2.5:1.5b", refused);
  const std::string message = row_settled(*server, "ollama:qwen2.5:1.5b").at("error");
  const std::string prefix = "无法连接本机 Ollama（端口 " + std::to_string(refused) + "）：";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size());
}

TEST_F(ModelRoutes, AStalledPullIsPausedAtOnceAndWritesNothingMore) {
  ollama_.on("POST", "/api/pull",
             test::pull_reply({{{"status", "pulling abc"}, {"completed", 40}, {"total", 100}}},
                              FakeReply::Mode::body_then_hang));
  auto server = start(no_runtime_);
  const std::string id = "ollama:qwen3.5:2b";
  (void)start_pull(*server, id, ollama_.port());
  const Json stalled =
      row_when(*server, id, [](const Json& r) { return r.at("downloadedBytes") == 40; });
  ASSERT_EQ(stalled.at("currentFile"), "pulling abc");

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(post(*server, "pause", {{"id", id}}).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // The pause answers once the job has ended: nothing it does comes later.
  const Json paused = row(*server, id);
  EXPECT_EQ(paused.at("status"), "paused");
  EXPECT_EQ(paused.at("speedBps"), 0);
  EXPECT_EQ(paused.at("resumable"), true);
  EXPECT_EQ(paused.at("downloadedBytes"), 40);

  // A new start of a stalled pull replaces it with a fresh entry.
  (void)start_pull(*server, id, ollama_.port());
  (void)row_when(*server, id, [](const Json& r) { return r.at("downloadedBytes") == 40; });
  const auto restart = std::chrono::steady_clock::now();
  EXPECT_EQ(start_pull(*server, id, ollama_.port()).at("task").at("status"), "downloading");
  EXPECT_LT(std::chrono::steady_clock::now() - restart, 2s);
  EXPECT_EQ(row(*server, id).at("status"), "downloading");
  EXPECT_EQ(ollama_.count("POST", "/api/pull"), 3u);
}

TEST_F(ModelRoutes, APauseGoesThroughWhileAListingWalksTwentyThousandFiles) {
  const test::Deadline deadline(180s);
  // Ten thousand files of one byte in each hub model's folder.
  const fs::path models = scratch_.path() / "models";
  const std::string hub_models[] = {"minicpm-o-4.5-4bit", "sd15-lcm"};
  for (const std::string& model : hub_models) {
    for (int part = 0; part < 10; ++part) {
      const fs::path folder = models / model / "weights" / std::to_string(part);
      fs::create_directories(folder);
      for (int file = 0; file < 1000; ++file) {
        test::write_file(folder / (std::to_string(file) + ".bin"), "x");
      }
    }
  }
  const test::FolderFault walk(test::FolderFault::Kind::pause_at_first_read, models / "sd15-lcm");
  ollama_.on("POST", "/api/pull",
             test::pull_reply({{{"status", "pulling abc"}, {"completed", 40}, {"total", 100}}},
                              FakeReply::Mode::body_then_hang));
  auto server = start_with(walk, {{"ONDREL_MODELS_DIR", models.string()}});
  const std::string id = "ollama:qwen3.5:2b";
  (void)start_pull(*server, id, ollama_.port());

  // With the listing's walk held inside a model's folder, a pause takes the
  // registry and answers.
  auto listing = std::async(std::launch::async, [&] {
    return server->request("GET", "/api/models/catalog?port=" + std::to_string(ollama_.port()));
  });
  const bool walking = walk.wait_until_struck(60s);
  auto pause = std::async(std::launch::async, [&] { return post(*server, "pause", {{"id", id}}); });
  const bool answered_during_walk = pause.wait_for(20s) == std::future_status::ready;
  walk.release();
  EXPECT_TRUE(walking);
  EXPECT_TRUE(answered_during_walk) << "the pause waited for the listing's walk";
  EXPECT_EQ(pause.get().status, 200);

  // The listing shows the entries as they were when it began, and every file.
  const test::RawResponse reply = listing.get();
  ASSERT_EQ(reply.status, 200);
  const Json listed = reply.json();
  std::map<std::string, Json> rows;
  for (const Json& r : listed.at("models")) rows[r.at("id").get<std::string>()] = r;
  EXPECT_EQ(rows[id].at("status"), "downloading");
  for (const std::string& model : hub_models) {
    EXPECT_EQ(rows[model].at("downloadedBytes"), 10000) << model;
  }
  EXPECT_EQ(row(*server, id).at("status"), "paused");
}

TEST_F(ModelRoutes, ADeviceFolderThatFailsMidWalkListsTheHardwareOfTheDevicesRead) {
  const fs::path devices = "/sys/bus/pci/devices";
  if (test::folder_names(devices).empty()) {
    GTEST_SKIP() << "this machine lists no PCI devices: a walk of them has no entry to fail after";
  }
  const test::FolderFault failing(test::FolderFault::Kind::fail_after_first_entry, devices);
  const test::FolderFault ending(test::FolderFault::Kind::end_after_first_entry, devices);
  auto failed = start_with(failing);
  auto ended = start_with(ending);

  auto reply = failed->request("GET", "/api/models/catalog?port=" + std::to_string(ollama_.port()));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(failing.struck());
  // As if the folder had held only the devices read before the failure.
  EXPECT_EQ(reply.json().at("hardware"), catalog(*ended, ollama_.port()).at("hardware"));
  EXPECT_TRUE(ending.struck());
}

TEST_F(ModelRoutes, DeleteRemovesEachSourcesModel) {
  ollama_.on("DELETE", "/api/delete", FakeReply::json(404, R"({"error":"model not found"})"));
  ollama_.on("POST", "/api/pull",
             test::pull_reply({{{"status", "pulling"}}}, FakeReply::Mode::body_then_hang));
  auto server = start(no_runtime_);
  const fs::path models = server->dir() / "data" / "models";
  const Json deleted = [](const std::string& id) {
    return Json{{"deleted", true}, {"id", id}, {"ok", true}};
  }("sd15-lcm");

  // A hub folder with everything in it.
  fs::create_directories(models / "sd15-lcm" / "unet");
  test::write_file(models / "sd15-lcm" / "unet" / "w.part", "xx");
  test::write_file(models / "sd15-lcm" / ".complete.json", "{}");
  EXPECT_EQ(post(*server, "delete", {{"id", "sd15-lcm"}}).json(), deleted);
  EXPECT_FALSE(fs::exists(models / "sd15-lcm"));
  EXPECT_EQ(row(*server, "sd15-lcm").at("status"), "idle");
  EXPECT_EQ(post(*server, "delete", {{"id", "sd15-lcm"}}).status, 200);  // nothing there

  // A hub folder that is a link: the link goes, its target stays.
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "keep.bin", "k");
  fs::create_directory_symlink(elsewhere, models / "minicpm-o-4.5-4bit");
  EXPECT_EQ(post(*server, "delete", {{"id", "minicpm-o-4.5-4bit"}}).status, 200);
  EXPECT_FALSE(fs::exists(fs::symlink_status(models / "minicpm-o-4.5-4bit")));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.bin"));

  // A pulled model, also while its pull runs; Ollama's 404 is no failure.
  const std::string id = "ollama:qwen3.5:4b";
  (void)start_pull(*server, id, ollama_.port());
  (void)row_when(*server, id, [](const Json& r) { return r.at("currentFile") == "pulling"; });
  EXPECT_EQ(post(*server, "delete", {{"id", id}, {"port", ollama_.port()}}).status, 200);
  const auto sent = ollama_.last("DELETE", "/api/delete");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, R"({"name":"qwen3.5:4b"})");
  // The delete pauses first, which answers once the job has ended.
  const Json gone = row(*server, id);
  EXPECT_EQ(gone.at("currentFile"), "");  // no entry: the aborted pull wrote nothing back
  EXPECT_EQ(gone.at("installed"), true);  // the fake still lists it
  EXPECT_EQ(post(*server, "delete", {{"id", id}, {"port", closed_port()}}).status, 200);

  // The bundled voice: nothing on disk is touched.
  fs::create_directories(models / "kokoro-v1.1-zh");
  EXPECT_EQ(post(*server, "delete", {{"id", "kokoro-v1.1-zh"}}).status, 200);
  EXPECT_TRUE(fs::exists(models / "kokoro-v1.1-zh"));

  auto unknown = post(*server, "delete", {{"id", "nope"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json(), (Json{{"error", "未找到模型：nope"}}));
}

}  // namespace
}  // namespace ondrel
