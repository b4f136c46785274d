// The HTTP layer as a client sees it, against the real server binary.
//
// PUT /api/workshops/missing/report reads a JSON body and answers 404
// "未找到工作坊" without touching anything: its 404 shows that a request got
// through the HTTP layer to its handler.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/deadline.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

TEST(Server, HealthAnswersGetAndHeadAlike) {
  // Taken before the server starts, so that the measured time can only be longer than the uptime
  // the server reports.
  const auto began = std::chrono::steady_clock::now();
  TestServer server;
  const RawResponse get = server.request("GET", "/api/health");
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(*get.header("Content-Type"), "application/json");
  // Whole seconds since the server started: 0, unless a busy machine held
  // the start or the request back past a second.
  const auto uptime = as_non_negative_integer(find_key(get.json(), "uptimeSecs"));
  ASSERT_TRUE(uptime) << get.body;
  EXPECT_LE(std::chrono::seconds(*uptime), waited);
  // Splicing the reported uptime into the expected text lets the whole body be compared byte for
  // byte, which also pins the order of the keys and the lack of spaces.
  EXPECT_EQ(get.body, R"({"ok":true,"server":"ondrel-cpp","uptimeSecs":)" +
                          std::to_string(*uptime) + R"(,"version":"2.1.0"})");

  const RawResponse head = server.request("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  // The two replies can differ only in uptimeSecs, so their lengths agree as long as that number
  // keeps the same count of digits.
  EXPECT_EQ(*head.header("Content-Length"), std::to_string(get.body.size()));
  // Nothing follows the header of a HEAD reply.
  const std::string raw = server.raw("HEAD /api/health HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
}

TEST(Server, StartUpCreatesTheFoldersAndPrintsOneLine) {
  const std::uint16_t port = free_port();
  // The port is chosen here because the expected output below names it. The leading plus in the
  // variable is accepted, and the printed address shows the number without it.
  TestServer server({.env = {{"ONDREL_PORT", "+" + std::to_string(port)}}, .choose_port = false});
  EXPECT_TRUE(std::filesystem::is_directory(server.dir() / "data" / "workshops"));
  EXPECT_TRUE(std::filesystem::is_directory(server.dir() / "data" / "models"));
  EXPECT_TRUE(std::filesystem::is_directory(server.dir() / "output"));
  // The output is compared after the exit, so it holds the start line and also the line printed
  // when the signal arrives.
  const auto ended = server.stop(SIGINT);
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_EQ(ended.out, "ONDREL cpp 本地工作坊服务已启动：http://127.0.0.1:" + std::to_string(port) +
                           "\n收到退出信号，正在优雅关闭 ONDREL 服务...\n");
  EXPECT_EQ(ended.err, "");
}

TEST(Server, ATakenPortEndsWithBindFailed) {
  const test::Deadline deadline(std::chrono::seconds(20));
  TestServer first;
  // This server can never become ready, since the first one holds its port, so the fixture must
  // not wait for that.
  TestServer second({.env = {{"ONDREL_PORT", std::to_string(first.port())}},
                     .choose_port = false,
                     .wait_until_ready = false});
  const auto ended = second.stop(0);  // signal 0: only wait for the exit
  EXPECT_NE(ended.status.code, 0);
  // The start line is printed even though the bind fails, so seeing it does not prove that the
  // server holds the port.
  EXPECT_TRUE(ended.out.starts_with("ONDREL cpp 本地工作坊服务已启动：http://127.0.0.1:"))
      << ended.out;
  // 98 is the Linux value of EADDRINUSE, so this text is tied to that platform.
  EXPECT_TRUE(ended.err.starts_with("bind failed: Address already in use (os error 98)"))
      << ended.err;
}

TEST(Server, SigtermShutsDownAnIdleServer) {
  const test::Deadline deadline(std::chrono::seconds(20));
  TestServer server;
  // A keep-alive connection whose request was answered in full now waits for
  // its next request; it does not hold the shutdown back.
  const int idle = connect_loopback(server.port());
  ASSERT_GE(idle, 0);
  const std::string_view request = "GET /api/health HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(idle, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string reply;
  const auto answered = [&] {
    const RawResponse response = parse_response(reply);
    const std::string* length = response.header("Content-Length");
    return length && response.body.size() == std::stoul(*length);
  };
  char buffer[4096];
  ssize_t n = 0;
  while (!answered() && (n = ::recv(idle, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(answered()) << reply;
  EXPECT_EQ(parse_response(reply).status, 200);

  const auto ended = server.stop(SIGTERM);
  EXPECT_EQ(ended.status.code, 0);
  // Closed by the server, with nothing more sent.
  EXPECT_EQ(::recv(idle, buffer, sizeof buffer, 0), 0);
  ::close(idle);
}

TEST(Server, BodyLimitIsExactly30MiB) {
  TestServer server;
  const std::size_t limit = 31'457'280;
  const std::string at_limit = "\"" + std::string(limit - 2, 'a') + "\"";
  const RawResponse read = server.request("PUT", "/api/workshops/missing/report", at_limit,
                                          {{"Content-Type", "application/json"}});
  EXPECT_EQ(read.status, 404);  // read whole and handed to the handler

  const std::string over = at_limit + " ";
  const RawResponse refused = server.request("PUT", "/api/workshops/missing/report", over,
                                             {{"Content-Type", "application/json"}});
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");

  // A chunked body over the limit is refused the same way.
  std::string chunked =
      "PUT /api/workshops/missing/report HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string piece(1 << 20, ' ');
  for (int i = 0; i < 31; ++i) chunked += "100000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(parse_response(server.raw(chunked)).status, 413);
  EXPECT_EQ(server.request("GET", "/api/health").status, 200);
}

TEST(Server, JsonBodyRejectionsAreThePlainTextReplies) {
  TestServer server;
  const RawResponse no_type = server.request("PUT", "/api/workshops/missing/report", "{}");
  EXPECT_EQ(no_type.status, 415);
  EXPECT_EQ(no_type.body, "Expected request with `Content-Type: application/json`");
  const RawResponse empty = server.request("PUT", "/api/workshops/missing/report", "",
                                           {{"Content-Type", "application/json"}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_TRUE(empty.body.starts_with("Failed to parse the request body as JSON: ")) << empty.body;
  EXPECT_EQ(*empty.header("Content-Type"), "text/plain; charset=utf-8");
  const RawResponse ok = server.request("PUT", "/api/workshops/missing/report", "{}",
                                        {{"Content-Type", "application/json; charset=utf-8"}});
  EXPECT_EQ(ok.status, 404);
  EXPECT_EQ(ok.body, R"({"error":"未找到工作坊"})");
}

TEST(Server, ExpectContinueIsAnswered) {
  TestServer server;
  // The body is sent along without waiting for the interim reply, so both replies arrive in one
  // stream: first the 100 with no headers, then the final 404.
  const std::string reply = server.raw(
      "PUT /api/workshops/missing/report HTTP/1.1\r\nContent-Type: application/json\r\nExpect: "
      "100-continue\r\n"
      "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404")) << reply;
}

TEST(Server, MalformedRequestsGetAnAnswerAndLeaveOthersAlone) {
  TestServer server;
  // GoogleTest evaluates what is streamed after a check only when it fails, so the second request
  // is sent just for the failure message.
  EXPECT_TRUE(server.raw("BROKEN\r\n\r\n").starts_with("HTTP/1.1 400"))
      << server.raw("BROKEN\r\n\r\n");
  // 5000 fields with different names under one request line; the header section is refused with
  // 431 before any route matters.
  std::string flood = "GET /api/health HTTP/1.1\r\n";
  for (int i = 0; i < 5000; ++i) flood += "X-Flood-" + std::to_string(i) + ": yes\r\n";
  EXPECT_TRUE(server.raw(flood + "\r\n").starts_with("HTTP/1.1 431"));
  // A client that goes away in the middle of its body.
  server.raw(
      "PUT /api/workshops/missing/report HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
      "100\r\n\r\n{",
      100ms);
  // Pipelined requests on one connection are answered in order.
  const std::string two = server.raw(
      "GET /api/health HTTP/1.1\r\n\r\nDELETE /api/health HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(two.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(two.find("HTTP/1.1 405"), std::string::npos);
  // After the broken, oversized and abandoned requests a new connection is still served.
  EXPECT_EQ(server.request("GET", "/api/health").status, 200);
}

TEST(Server, UnmatchedPathsGoToTheStaticFiles) {
  TestServer server;
  // A trailing slash makes a different path, so "/api/health/" misses the health route and is
  // looked up as a file. No front end was put into this server's folder, so even "/" is a 404.
  for (const char* path : {"/api/nothing", "/api/health/", "/"}) {
    const RawResponse response = server.request("GET", path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "Not Found (请先运行 npm run build)");
  }
  // The static files take only GET and HEAD, so another method gets 405 and not the 404 of a
  // missing file.
  EXPECT_EQ(server.request("POST", "/api/nothing", "").status, 405);
}

TEST(Server, ForeignHostIsRefused) {
  TestServer server;
  // The same path and method are answered with 200 elsewhere, so the Host header alone causes the
  // 403.
  const std::string raw =
      server.raw("GET /api/health HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n");
  const RawResponse parsed = parse_response(raw);
  EXPECT_EQ(parsed.status, 403);
  EXPECT_EQ(parsed.body, R"({"error":"拒绝非本机来源的请求"})");
}

TEST(Server, ChangesSentByAPageElsewhereAreRefused) {
  TestServer server;
  // The workshop does not exist, so a request that passes the check ends in 404 and changes
  // nothing, while a refused one gives 403.
  constexpr std::string_view kEnter = "/api/workshops/missing/steps/0/enter";
  struct Case {
    std::string_view method;
    std::string_view target;
    Headers headers;
    int status;  // 404: the request reached its handler
  };
  // An accepted Origin is plain http with a loopback host and a possible port; 99999 is above
  // 65535. The port need not be the server's own, and letter case does not matter. Sec-Fetch-Site
  // "cross-site" refuses a change even beside a loopback Origin. Without either header the request
  // passes.
  const Case cases[] = {
      {"POST", kEnter, {}, 404},
      {"POST", kEnter, {{"Origin", "http://127.0.0.1:3456"}}, 404},
      {"POST", kEnter, {{"Origin", "http://localhost"}}, 404},
      {"POST", kEnter, {{"Origin", "http://[::1]:8080"}}, 404},
      {"POST", kEnter, {{"origin", "HTTP://LocalHost:1"}}, 404},
      {"POST", kEnter, {{"Sec-Fetch-Site", "same-origin"}}, 404},
      {"POST", kEnter, {{"Sec-Fetch-Site", "same-site"}, {"Origin", "http://127.0.0.1"}}, 404},
      {"POST", kEnter, {{"Origin", "http://evil.example"}}, 403},
      {"POST", kEnter, {{"Origin", "http://127.0.0.1.evil.example"}}, 403},
      {"POST", kEnter, {{"Origin", "https://127.0.0.1"}}, 403},
      {"POST", kEnter, {{"Origin", "null"}}, 403},
      {"POST", kEnter, {{"Origin", "http://127.0.0.1:99999"}}, 403},
      {"POST", kEnter, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"POST", kEnter, {{"Origin", "http://localhost"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"DELETE", "/api/workshops/missing", {{"Origin", "http://evil.example"}}, 403},
      // Reads stay open to every page.
      {"GET", "/api/workshops/missing", {{"Origin", "http://evil.example"}}, 404},
      {"GET", "/api/workshops/missing", {{"Sec-Fetch-Site", "cross-site"}}, 404},
      {"HEAD", "/api/health", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const RawResponse reply = server.request(c.method, c.target, {}, c.headers);
    EXPECT_EQ(reply.status, c.status) << "case " << i << ": " << c.method << " " << c.target;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, R"({"error":"拒绝非本机来源的请求"})") << "case " << i;
    }
  }
  // A refused change touches nothing: the workshop is still there.
  const RawResponse created = server.json("POST", "/api/workshops", Json::object());
  const std::string id = created.json()["workshop"]["id"];
  // An existing workshop is needed here: for a missing one the GET below would answer 404 whether
  // or not the DELETE had run.
  const RawResponse refused =
      server.request("DELETE", "/api/workshops/" + id, {}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(server.request("GET", "/api/workshops/" + id).status, 200);
}

}  // namespace
}  // namespace ondrel::test
