// The front end's files as the browser fetches them, against the real server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "support/server_fixture.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kNotBuilt = "Not Found (请先运行 npm run build)";

class StaticFiles : public ::testing::Test {
 protected:
  // A file below the server's current folder.
  void put(const fs::path& relative, std::string_view bytes) const {
    const fs::path target = server.dir() / relative;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
  }

  void expect_file(std::string_view target, std::string_view body, std::string_view type) const {
    const RawResponse response = server.request("GET", target);
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_EQ(response.body, body) << target;
    ASSERT_NE(response.header("Content-Type"), nullptr) << target;
    EXPECT_EQ(*response.header("Content-Type"), type) << target;
  }

  TestServer server;
};

TEST_F(StaticFiles, ServesDistBeforePublicWithTheTypeOfTheExtension) {
  put("dist/index.html", "<dist index>");
  put("public/index.html", "<public index>");
  put("dist/assets/app.js", "app();");
  put("dist/logo.PNG", "png bytes");
  put("dist/both.css", "dist css");
  put("public/both.css", "public css");
  put("public/only-public.svg", "<svg/>");
  put("dist/a%20b.txt", "literal name");

  expect_file("/", "<dist index>", kHtml);
  expect_file("/assets/app.js?v=3", "app();", "application/javascript; charset=utf-8");
  expect_file("/logo.PNG", "png bytes", "image/png");
  expect_file("/both.css", "dist css", "text/css; charset=utf-8");
  expect_file("/only-public.svg", "<svg/>", "image/svg+xml");
  // The path is not percent-decoded.
  expect_file("/a%20b.txt", "literal name", "application/octet-stream");
  expect_file("//assets//app.js", "app();", "application/javascript; charset=utf-8");

  const RawResponse response = server.request("GET", "/logo.PNG");
  for (const auto& [name, value] : response.headers) {
    EXPECT_TRUE(name == "Content-Type" || name == "Content-Length" || name == "Connection") << name;
  }
}

TEST_F(StaticFiles, ContentTypesFollowTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.js", "application/javascript; charset=utf-8"},
      {"a.mjs", "application/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.HTML", kHtml},
      {"a.json", "application/json; charset=utf-8"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.wav", "audio/wav"},
      {"readme.htm", "application/octet-stream"},
      {".env", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"x.tar.gz", "application/octet-stream"},
      {"dir.js/inner", "application/octet-stream"},
      {".hidden.css", "text/css; charset=utf-8"},
  };
  for (const auto& [name, type] : cases) {
    put(fs::path("dist") / name, name);
    expect_file(std::string("/") + name, name, type);
  }
}

TEST_F(StaticFiles, EveryOtherPathGetsTheIndexOfDist) {
  put("dist/index.html", "<dist index>");
  put("dist/assets/app.js", "app();");
  for (const char* target :
       {"/workshops/ws-1", "/api/unknown", "/assets", "/assets/", "//", "/missing.js"}) {
    expect_file(target, "<dist index>", kHtml);
  }
  // HEAD sends the headers of GET and no body.
  const RawResponse head = server.request("HEAD", "/workshops/ws-1");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(*head.header("Content-Length"), "12");
  EXPECT_EQ(*head.header("Content-Type"), kHtml);
  EXPECT_TRUE(server.raw("HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n").ends_with("\r\n\r\n"));
}

TEST_F(StaticFiles, PublicAloneServesItsFilesButNoFallback) {
  put("public/index.html", "<public index>");
  put("public/app.js", "app();");
  expect_file("/", "<public index>", kHtml);
  expect_file("/app.js", "app();", "application/javascript; charset=utf-8");
  for (const char* target : {"/workshops/ws-1", "/nothing.css"}) {
    const RawResponse response = server.request("GET", target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, kNotBuilt);
    EXPECT_EQ(*response.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(StaticFiles, RefusesPathsThatCouldLeaveTheFolder) {
  put("dist/index.html", "<dist index>");
  put("dist/a..b.js", "exists");
  put("dist/x/a:b", "colon after a separator");
  for (const char* target : {"/a..b.js", "/x/../index.html", "/..", "/%2e%2e/..",
                             "/\\server\\share", "//\\x", "/C:/index.html", "/c:", "/a:b\\c"}) {
    const RawResponse response = server.request("GET", target);
    EXPECT_EQ(response.status, 400) << target;
    EXPECT_EQ(response.body, "") << target;
    EXPECT_EQ(response.header("Content-Type"), nullptr) << target;
  }
  // A colon after the first separator is no drive; percent escapes stay as sent.
  expect_file("/x/a:b", "colon after a separator", "application/octet-stream");
  expect_file("/x\\y:z", "<dist index>", kHtml);
  expect_file("/%2e%2e/index.html", "<dist index>", kHtml);
}

TEST_F(StaticFiles, OnlyRegularFilesAreServed) {
  put("dist/index.html", "<dist index>");
  ASSERT_EQ(::mkfifo((server.dir() / "dist" / "pipe.js").c_str(), 0600), 0);
  fs::create_symlink(server.dir() / "dist" / "index.html", server.dir() / "dist" / "link.json");
  const auto started = std::chrono::steady_clock::now();
  expect_file("/pipe.js", "<dist index>", kHtml);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Links are followed.
  expect_file("/link.json", "<dist index>", "application/json; charset=utf-8");
}

TEST_F(StaticFiles, WithoutAFrontEndEveryPathIsTheNotBuiltText) {
  put("public/unrelated.txt", "x");
  for (const char* target : {"/", "/index.html", "/workshops/1"}) {
    const RawResponse response = server.request("GET", target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, kNotBuilt);
  }
}

}  // namespace
}  // namespace ondrel::test
