// Hub repository downloads through the real server, from a local TLS hub
// reached through a CONNECT proxy under the production host names.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "models/catalog.hpp"
#include "models/hub_addresses.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/poll.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/tls_hub.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpService;
using test::TestServer;
using test::TlsHub;

constexpr std::string_view kModel = "sd15-lcm";

std::string repo() { return find_catalog_entry(kModel)->repo; }
std::string listing_target() { return "/api/models/" + repo() + "/tree/main?recursive=true"; }
std::string file_target(const std::string& path) { return "/" + repo() + "/resolve/main/" + path; }
std::string host_of(std::string_view url) { return std::string(url.substr(url.find("://") + 3)); }

// Bytes that differ from position to position, so a misplaced piece shows.
std::string content(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 251 + seed) & 0xff);
  return bytes;
}

Json file_entry(const std::string& path, std::uint64_t size) {
  return {{"type", "file"}, {"path", path}, {"size", size}};
}

std::size_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

class HubDownloads : public ::testing::Test {
 protected:
  HubDownloads() {
    fs::create_directories(scratch_.path() / "bin");
    ollama_.on("GET", "/api/tags", test::tags_reply(Json::array()));
  }

  std::unique_ptr<TestServer> start(std::map<std::string, std::string> changes = {}) const {
    std::map<std::string, std::string> env = hub_.server_env();
    env["PATH"] = (scratch_.path() / "bin").string();
    env["LOCALAPPDATA"] = "";
    env["ONDREL_SPEECH_RUNTIME"] = (scratch_.path() / "no-runtime").string();
    for (auto& [name, value] : changes) env[name] = value;
    return std::make_unique<TestServer>(test::ServerSetup{.env = env});
  }

  fs::path model_dir(const TestServer& server) const {
    return server.dir() / "data" / "models" / std::string(kModel);
  }

  // A file the hub serves, by its route.
  Json served(const std::string& name, const std::string& bytes, Json extra = Json::object()) {
    const fs::path path = hub_.folder() / "files" / name;
    fs::create_directories(path.parent_path());
    test::write_file(path, bytes);
    extra["file"] = path.string();
    return extra;
  }

  Json row(const TestServer& server) const {
    auto reply =
        server.request("GET", "/api/models/catalog?port=" + std::to_string(ollama_.port()));
    EXPECT_EQ(reply.status, 200);
    const Json listing = reply.json();
    for (const Json& r : listing.at("models")) {
      if (r.at("id") == std::string(kModel)) return r;
    }
    ADD_FAILURE() << "no row";
    return Json();
  }
  Json row_when(const TestServer& server, const std::function<bool(const Json&)>& done) const {
    Json r;
    test::poll_until(
        [&] {
          r = row(server);
          return done(r);
        },
        30s);
    return r;
  }
  // Starts a download and waits for its end.
  Json download(const TestServer& server, std::string_view mirror = kHubMirrorUrl) const {
    auto reply = server.json("POST", "/api/models/download",
                             {{"id", std::string(kModel)}, {"mirror", std::string(mirror)}});
    EXPECT_EQ(
        reply.json(),
        (Json{{"ok", true}, {"task", {{"id", std::string(kModel)}, {"status", "downloading"}}}}));
    return row_when(server, [](const Json& r) { return r.at("status") != "downloading"; });
  }

  // The hub's requests since the last call.
  std::vector<Json> new_requests() {
    auto all = hub_.requests();
    std::vector<Json> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  test::TempFolder scratch_;
  TlsHub hub_;
  FakeHttpService ollama_;
  std::size_t seen_ = 0;
};

TEST_F(HubDownloads, TheFilteredFilesArriveThroughTheProxyAndTheMarkerIsWritten) {
  const std::string config = content(1000), weights = content(5000, 7);
  hub_.set_routes(
      {{listing_target(),
        {{"body", to_compact_json(Json::array({{{"type", "directory"}, {"path", "unet"}},
                                               file_entry(".gitattributes", 10),
                                               file_entry("README.md", 20),
                                               file_entry("config.json", 1000),
                                               file_entry("unet/model.safetensors", 5000),
                                               file_entry("MODEL.BIN", 7),
                                               file_entry("../escape.json", 3)}))}}},
       {file_target("config.json"), served("config.json", config)},
       {file_target("unet/model.safetensors"), served("model.safetensors", weights)}});
  ollama_.on("POST", "/api/pull", test::pull_reply({{{"status", "success"}}}));
  // The loopback clients must ignore every proxy variable.
  const std::string proxy = hub_.proxy_url();
  auto server = start(
      {{"HTTP_PROXY", proxy}, {"http_proxy", proxy}, {"ALL_PROXY", proxy}, {"all_proxy", proxy}});

  const Json done = download(*server, kHubBaseUrl);
  EXPECT_EQ(done.at("status"), "completed");
  EXPECT_EQ(done.at("error"), "");
  EXPECT_EQ(done.at("installed"), true);
  EXPECT_EQ(done.at("totalBytes"), 6000);
  EXPECT_EQ(done.at("speedBps"), 0);
  const fs::path folder = model_dir(*server);
  EXPECT_EQ(test::read_file(folder / "config.json"), config);
  EXPECT_EQ(test::read_file(folder / "unet" / "model.safetensors"), weights);
  EXPECT_EQ(test::folder_names(folder),
            (std::vector<std::string>{".complete.json", "config.json", "unet"}));
  EXPECT_EQ(test::folder_names(folder / "unet"), std::vector<std::string>{"model.safetensors"});
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.json"));
  EXPECT_EQ(
      test::read_file(folder / ".complete.json"),
      "{\n  \"completed\": true,\n  \"id\": \"sd15-lcm\",\n  \"repo\": \"" + repo() + "\"\n}");

  const auto requests = new_requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string targets[] = {listing_target(), file_target("config.json"),
                                 file_target("unet/model.safetensors")};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].at("target"), targets[i]);
    // Only what HTTP needs and Accept: no agent, no compression, no range.
    EXPECT_EQ(requests[i].at("headers"), (Json{{"host", host_of(kHubBaseUrl)}, {"accept", "*/*"}}));
  }

  // A second run from the mirror finds every file in place and asks only for the listing.
  std::filesystem::remove(folder / ".complete.json");
  EXPECT_EQ(download(*server).at("status"), "completed");
  const auto again = new_requests();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].at("host"), host_of(kHubMirrorUrl));
  EXPECT_TRUE(fs::exists(folder / ".complete.json"));

  // An Ollama pull and the listing's model list went straight to the fake.
  auto pull = server->json("POST", "/api/models/download",
                           {{"id", "ollama:qwen3.5:2b"}, {"port", ollama_.port()}});
  EXPECT_EQ(pull.status, 200);
  (void)test::poll_until([&] { return ollama_.count("POST", "/api/pull") > 0; }, 30s);
  EXPECT_EQ(ollama_.count("POST", "/api/pull"), 1u);
  EXPECT_GT(ollama_.count("GET", "/api/tags"), 0u);
  for (const Json& seen : hub_.proxy_requests()) {
    EXPECT_EQ(seen.at("method"), "CONNECT") << seen;
    EXPECT_TRUE(seen.at("target") == host_of(kHubBaseUrl) + ":443" ||
                seen.at("target") == host_of(kHubMirrorUrl) + ":443")
        << seen;
  }
}

TEST_F(HubDownloads, PresentFilesAreSkippedByLengthAndSizelessListingsKeepTheTotal) {
  const std::string config = content(1000), fresh = content(10, 3);
  const Json sized = Json::array({file_entry("config.json", 1000),
                                  {{"type", "file"}, {"path", "a.bin"}},
                                  file_entry("b.bin", 0)});
  hub_.set_routes({{listing_target(), {{"body", to_compact_json(sized)}}},
                   {file_target("config.json"), served("config.json", config)},
                   {file_target("a.bin"), served("a.bin", fresh)},
                   {file_target("b.bin"), served("b.bin", fresh)}});
  auto server = start();
  const fs::path folder = model_dir(*server);
  fs::create_directories(folder);
  test::write_file(folder / "config.json", std::string(999, 'z'));  // one byte short
  test::write_file(folder / "a.bin", "old");                        // no size: any length will do

  Json done = download(*server);
  EXPECT_EQ(done.at("status"), "completed") << done.at("error");
  EXPECT_EQ(done.at("totalBytes"), 1000);
  EXPECT_EQ(test::read_file(folder / "config.json"), config);
  EXPECT_EQ(test::read_file(folder / "a.bin"), "old");
  EXPECT_EQ(test::read_file(folder / "b.bin"), fresh);
  std::vector<std::string> targets;
  for (const Json& r : new_requests()) targets.push_back(r.at("target"));
  EXPECT_EQ(targets, (std::vector<std::string>{listing_target(), file_target("config.json"),
                                               file_target("b.bin")}));

  // Without any size the total stays what the start set, and nothing is asked for.
  hub_.set_routes({{listing_target(),
                    {{"body", to_compact_json(Json::array({{{"type", "file"}, {"path", "a.bin"}},
                                                           file_entry("b.bin", 0)}))}}}});
  fs::remove(folder / ".complete.json");
  done = download(*server);
  EXPECT_EQ(done.at("status"), "completed") << done.at("error");
  EXPECT_EQ(done.at("totalBytes"), find_catalog_entry(kModel)->size_bytes);
  EXPECT_EQ(new_requests().size(), 1u);
  EXPECT_TRUE(fs::exists(folder / ".complete.json"));
}

TEST_F(HubDownloads, PartFilesResumeOrStartOverByTheReplysStatus) {
  const std::string a = content(20000, 1), b = content(8000, 2), c = content(3000, 3),
                    d = content(5000, 4);
  hub_.set_routes({{listing_target(),
                    {{"body", to_compact_json(Json::array(
                                  {file_entry("a.bin", 20000), file_entry("b.bin", 8000),
                                   file_entry("c.bin", 3000), file_entry("d.bin", 5000)}))}}},
                   // Resumed through a redirect to another host.
                   {file_target("a.bin"),
                    {{"redirect", "https://" + std::string(test::kHubFilesHost) + "/cdn/a.bin"}}},
                   {"/cdn/a.bin", served("a.bin", a)},
                   // A hub that ignores the range.
                   {file_target("b.bin"), served("b.bin", b, {{"ignore_range", true}})},
                   {file_target("c.bin"), served("c.bin", c)},
                   {file_target("d.bin"), served("d.bin", d)}});
  auto server = start();
  const fs::path folder = model_dir(*server);
  fs::create_directories(folder);
  test::write_file(folder / "a.bin.part", a.substr(0, 4096));
  test::write_file(folder / "b.bin.part", std::string(4096, 'x'));
  test::write_file(folder / "c.bin.part", c);                       // whole already
  test::write_file(folder / "d.bin.part", std::string(6000, 'y'));  // longer than the file

  const Json done = download(*server);
  EXPECT_EQ(done.at("status"), "completed") << done.at("error");
  EXPECT_EQ(test::read_file(folder / "a.bin"), a);
  EXPECT_EQ(test::read_file(folder / "b.bin"), b);
  EXPECT_EQ(test::read_file(folder / "c.bin"), c);
  EXPECT_EQ(test::read_file(folder / "d.bin"), d);
  EXPECT_EQ(test::folder_names(folder),
            (std::vector<std::string>{".complete.json", "a.bin", "b.bin", "c.bin", "d.bin"}));

  struct Asked {
    std::string target, host;
    Json range;
  };
  const std::string mirror = host_of(kHubMirrorUrl);
  const Asked expected[] = {
      {listing_target(), mirror, nullptr},
      {file_target("a.bin"), mirror, "bytes=4096-"},
      {"/cdn/a.bin", std::string(test::kHubFilesHost), "bytes=4096-"},  // kept across hosts
      {file_target("b.bin"), mirror, "bytes=4096-"},
      {file_target("c.bin"), mirror, "bytes=3000-"},  // 416: the part is the file
      {file_target("d.bin"), mirror, "bytes=6000-"},  // 416: the part is dropped
      {file_target("d.bin"), mirror, nullptr},
  };
  const auto requests = new_requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].at("target"), expected[i].target);
    EXPECT_EQ(requests[i].at("host"), expected[i].host);
    const Json& headers = requests[i].at("headers");
    EXPECT_EQ(headers.contains("range") ? headers.at("range") : Json(), expected[i].range);
  }
}

TEST_F(HubDownloads, FailuresEndTheRunWithTheirMessageAndKeepWhatArrived) {
  auto server = start();
  const fs::path folder = model_dir(*server);
  const std::string config = content(1000), big = content(300000, 5);
  const Json good_listing = {
      {"body", to_compact_json(
                   Json::array({file_entry("config.json", 1000), file_entry("big.bin", 300000)}))}};
  test::write_file(hub_.folder() / "huge.json", std::string((std::size_t{32} << 20) + 1, ' '));
  // The good listing with config.json served and `big` as the route of big.bin.
  const auto with_big = [&](Json big_route) {
    return Json{{listing_target(), good_listing},
                {file_target("config.json"), served("config.json", config)},
                {file_target("big.bin"), std::move(big_route)}};
  };

  struct Case {
    std::string name;
    Json routes;
    std::string error;  // the whole message, or its beginning when `prefix`
    bool prefix;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"listing 500",
       {{listing_target(), {{"status", 500}, {"body", "boom"}}}},
       "获取模型清单失败 HTTP 500 Internal Server Error",
       false,
       [&] { EXPECT_TRUE(fs::is_directory(folder)); }},
      {"listing not an array",
       {{listing_target(), {{"body", R"({"files":[]})"}}}},
       "the listing is not a JSON array",
       false,
       nullptr},
      {"listing over 32 MiB",
       {{listing_target(), {{"file", (hub_.folder() / "huge.json").string()}}}},
       "获取模型清单失败：清单超过 32 MiB",
       false,
       nullptr},
      {"nothing to download",
       {{listing_target(),
         {{"body", to_compact_json(Json::array(
                       {file_entry("README.md", 5), file_entry(".gitattributes", 5)}))}}}},
       "模型仓库未返回可下载文件。",
       false,
       [&] {
         EXPECT_TRUE(fs::is_directory(folder));
         EXPECT_TRUE(test::folder_names(folder).empty());
       }},
      {"404 for the second file",
       {{listing_target(), good_listing},
        {file_target("config.json"), served("config.json", config)}},
       "下载 big.bin 返回 HTTP 404 Not Found",
       false,
       [&] {
         EXPECT_EQ(test::read_file(folder / "config.json"), config);
         EXPECT_FALSE(fs::exists(folder / ".complete.json"));
       }},
      {"a cut body", with_big(served("big.bin", big, {{"cut_at", 100000}})), "读取 big.bin 中断：",
       true, [&] { EXPECT_EQ(file_size_or_zero(folder / "big.bin.part"), 100000u); }},
      {"a short body without a length",
       with_big(served("big-short.bin", big.substr(100000), {{"no_length", true}})),
       "下载 big.bin 大小不符：应为 300000 字节，实际 200000 字节", false,
       [&] {
         EXPECT_EQ(file_size_or_zero(folder / "big.bin.part"), 200000u);
         EXPECT_FALSE(fs::exists(folder / "big.bin"));
         EXPECT_FALSE(fs::exists(folder / ".complete.json"));
       }},
      {"a body longer than listed", with_big(served("big-long.bin", content(300005, 5))),
       "下载 big.bin 大小不符：应为 300000 字节，实际 300005 字节", false,
       [&] {
         EXPECT_EQ(file_size_or_zero(folder / "big.bin.part"), 300005u);
         EXPECT_FALSE(fs::exists(folder / "big.bin"));
       }},
      {"a redirect to http",
       with_big({{"redirect", "http://" + std::string(test::kHubFilesHost) + "/x"}}),
       "下载 big.bin 失败：", true, nullptr},
      {"a redirect to a host the certificate does not name",
       with_big({{"redirect", "https://other.test/x"}}), "下载 big.bin 失败：", true,
       [&] {
         EXPECT_NE(text_or(&row(*server).at("error")).find("other.test"), std::string::npos);
       }},
      {"a redirect loop",
       with_big({{"redirect", "https://" + host_of(kHubMirrorUrl) + file_target("big.bin")}}),
       "下载 big.bin 失败：", true,
       // The listing, config.json, then big.bin and its ten redirects.
       [&] { EXPECT_EQ(new_requests().size(), 2u + 11u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    (void)new_requests();
    hub_.set_routes(c.routes);
    const Json failed = download(*server);
    EXPECT_EQ(failed.at("status"), "error");
    const std::string error = text_or(&failed.at("error"));
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    if (c.check) c.check();
  }
  // A pause leaves a failed download as it ended.
  const Json failed = row(*server);
  EXPECT_EQ(server->json("POST", "/api/models/pause", {{"id", std::string(kModel)}}).status, 200);
  EXPECT_EQ(row(*server), failed);

  // What a cut body left is resumed by the next run.
  std::filesystem::remove_all(folder);
  hub_.set_routes(with_big(served("big.bin", big, {{"cut_at", 100000}})));
  EXPECT_EQ(download(*server).at("status"), "error");
  hub_.set_routes(with_big(served("big.bin", big)));
  (void)new_requests();
  EXPECT_EQ(download(*server).at("status"), "completed");
  const auto resumed = new_requests();
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[1].at("headers").at("range"), "bytes=100000-");
  EXPECT_EQ(test::read_file(folder / "big.bin"), big);
}

TEST_F(HubDownloads, UntrustedHubsAndUnreachableProxiesFailWithoutNamingTheProxy) {
  hub_.set_routes({{listing_target(), {{"body", "[]"}}}});
  const std::uint16_t closed = [] {
    FakeHttpService gone;
    return gone.port();
  }();
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string expected_part;
  };
  const Case cases[] = {
      // A relative bundle is ignored: the system store does not know the test CA.
      {"system store", {{"SSL_CERT_FILE", "ca.crt"}}, "certificate"},
      {"proxy refused",
       {{"HTTPS_PROXY", "http://user:secret@127.0.0.1:" + std::to_string(closed)}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start(c.env);
    const std::string error = text_or(&download(*server).at("error"));
    EXPECT_TRUE(error.starts_with("获取模型清单失败：")) << error;
    EXPECT_NE(error.find(c.expected_part), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("127.0.0.1"), std::string::npos) << error;
    EXPECT_EQ(error.find(std::to_string(closed)), std::string::npos) << error;
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(HubDownloads, ProgressCountsFinishedFilesAndTheResumedPart) {
  const std::string big = content(10000, 4);
  // Pieces small enough to arrive whole, half a second apart, then silence.
  hub_.set_routes(
      {{listing_target(),
        {{"body", to_compact_json(Json::array(
                      {file_entry("config.json", 1234), file_entry("big.bin", 10000)}))}}},
       {file_target("big.bin"),
        served("big.bin", big, {{"piece", 1000}, {"delay", 0.5}, {"stall_at", 7096}})}});
  auto server = start();
  const fs::path folder = model_dir(*server);
  fs::create_directories(folder);
  test::write_file(folder / "config.json", content(1234));
  test::write_file(folder / "big.bin.part", big.substr(0, 4096));
  (void)server->json("POST", "/api/models/download", {{"id", std::string(kModel)}});

  // Samples at the second and third piece: 1234 + 4096 + 2000, then + 3000.
  const Json moving =
      row_when(*server, [](const Json& r) { return r.at("downloadedBytes") >= 8330; });
  EXPECT_EQ(moving.at("downloadedBytes"), 8330);
  EXPECT_EQ(moving.at("currentFile"), "big.bin");
  EXPECT_EQ(moving.at("totalBytes"), 11234);
  EXPECT_EQ(server->json("POST", "/api/models/pause", {{"id", std::string(kModel)}}).status, 200);
}

TEST_F(HubDownloads, AStalledBodyShowsItsProgressAndIsPausedAtOnce) {
  const std::string big = content(1000000, 9);
  const Json listing = {{"body", to_compact_json(Json::array({file_entry("big.bin", 1000000)}))}};
  // Two pieces half a second apart, a third, then silence.
  hub_.set_routes(
      {{listing_target(), listing},
       {file_target("big.bin"),
        served("big.bin", big, {{"piece", 50000}, {"delay", 0.5}, {"stall_at", 150000}})}});
  auto server = start();
  (void)server->json("POST", "/api/models/download", {{"id", std::string(kModel)}});
  const Json moving = row_when(*server, [](const Json& r) {
    return r.at("currentFile") == "big.bin" && r.at("downloadedBytes") >= 100000;
  });
  EXPECT_EQ(moving.at("status"), "downloading");
  EXPECT_EQ(moving.at("totalBytes"), 1000000);
  EXPECT_GT(moving.at("speedBps").get<std::uint64_t>(), 0u);
  const fs::path part = model_dir(*server) / "big.bin.part";
  (void)test::poll_until([&] { return file_size_or_zero(part) >= 150000; }, 30s);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(server->json("POST", "/api/models/pause", {{"id", std::string(kModel)}}).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // The pause answers once the job has ended: nothing it does comes later.
  const Json paused = row(*server);
  EXPECT_EQ(row(*server), paused);
  EXPECT_EQ(paused.at("status"), "paused");
  EXPECT_EQ(paused.at("error"), "");
  EXPECT_EQ(file_size_or_zero(part), 150000u);

  hub_.set_routes({{listing_target(), listing}, {file_target("big.bin"), served("big.bin", big)}});
  (void)new_requests();
  EXPECT_EQ(download(*server).at("status"), "completed");
  const auto resumed = new_requests();
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[1].at("headers").at("range"), "bytes=150000-");
  EXPECT_EQ(test::read_file(model_dir(*server) / "big.bin"), big);
}

}  // namespace
}  // namespace ondrel
