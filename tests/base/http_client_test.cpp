#include "base/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/json.hpp"
#include "support/deadline.hpp"
#include "support/fake_http_service.hpp"
#include "support/http_test_client.hpp"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpService;
using test::FakeReply;
using test::RefusingPort;
using Mode = FakeReply::Mode;
using Clock = std::chrono::steady_clock;

// Sets environment variables for one test and puts back what was there.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void clear() {
    for (const auto& entry : saved_) ::unsetenv(entry.first.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A loopback port that refuses connections: bound, so nothing else takes it,
// but never listening.
HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, {}}; }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_http_client_library(); }
  FakeHttpService fake;
};

TEST_F(HttpClientTest, PostSendsExactlyTheGivenRequestAndReadsTheWholeReply) {
  FakeReply reply = FakeReply::json(201, R"({"ok":true})");
  reply.reason = "Made It";
  reply.headers.insert(reply.headers.begin(), {"X-First", "1"});
  reply.headers.push_back({"X-Last", "  padded  "});
  fake.on("POST", "/api/chat", reply);
  // Large enough that a client left to its defaults would ask for 100-continue.
  const std::string body = R"({"text":"你好","pad":")" + std::string(1100000, 'p') + "\"}";

  const auto response = new_http_client(10).send(
      {"POST", fake.url("/api/chat?stream=0"), {{"Content-Type", "application/json"}}, body});

  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->reason, "Made It");
  ASSERT_GE(response->headers.size(), 3u);
  EXPECT_EQ(response->headers[0].name, "X-First");
  EXPECT_EQ(response->headers[1].name, "Content-Type");
  EXPECT_EQ(response->headers[2].name, "X-Last");
  EXPECT_EQ(response->headers[2].value, "padded");
  ASSERT_NE(response->header("content-type"), nullptr);
  EXPECT_EQ(*response->header("content-type"), "application/json");
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_FALSE(response->body_error.has_value());

  const auto seen = fake.last("POST", "/api/chat");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->target, "/api/chat?stream=0");
  EXPECT_EQ(seen->body, body);
  EXPECT_EQ(seen->raw.rfind("POST /api/chat?stream=0 HTTP/1.1\r\n", 0), 0u);
  ASSERT_NE(seen->header("Content-Type"), nullptr);
  EXPECT_EQ(*seen->header("Content-Type"), "application/json");
  ASSERT_NE(seen->header("Content-Length"), nullptr);
  EXPECT_EQ(*seen->header("Content-Length"), std::to_string(body.size()));
  for (const char* added : {"Expect", "Accept", "Accept-Encoding", "Proxy-Connection"}) {
    EXPECT_EQ(seen->header(added), nullptr) << added;
  }
}

TEST_F(HttpClientTest, EveryMethodGoesOutWithItsBodyAndNoHeaderOfItsOwn) {
  struct Case {
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {"GET", ""},
      {"POST", ""},
      {"DELETE", R"({"model":"m"})"},
      {"PUT", std::string("raw\0bytes", 9)},
      {"HEAD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fake.on(c.method, "/thing", FakeReply::json(200, "{}"));
    const auto response = new_http_client(5).send({c.method, fake.url("/thing"), {}, c.body});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->body, c.method == "HEAD" ? "" : "{}");
    const auto seen = fake.last(c.method, "/thing");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->body, c.body);
    EXPECT_EQ(seen->header("Content-Type"), nullptr);
    EXPECT_EQ(seen->header("Accept"), nullptr);
  }
}

TEST_F(HttpClientTest, ChunkedBodyIsJoined) {
  fake.on("GET", "/chunks", FakeReply::with_mode(Mode::chunked, "first-second-third"));
  const auto response = new_http_client(5).send(get(fake.url("/chunks")));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "first-second-third");
  EXPECT_FALSE(response->body_error.has_value());
}

TEST_F(HttpClientTest, RedirectIsHandedBackUnlessFollowingWasAskedFor) {
  fake.on("GET", "/old", FakeReply::redirect("/new"));
  fake.on("GET", "/new", FakeReply::json(200, R"("moved")"));

  const auto handed_back = new_http_client(5).send(get(fake.url("/old")));
  ASSERT_TRUE(handed_back.ok()) << handed_back.error();
  EXPECT_EQ(handed_back->status, 302u);
  EXPECT_EQ(handed_back->reason, "Found");
  ASSERT_NE(handed_back->header("Location"), nullptr);
  EXPECT_EQ(*handed_back->header("Location"), "/new");
  EXPECT_FALSE(handed_back->body_error.has_value());
  EXPECT_EQ(fake.count("GET", "/new"), 0u);

  const auto followed = HttpClient({.timeout = 5s, .max_redirects = 3}).send(get(fake.url("/old")));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->status, 200u);
  EXPECT_EQ(followed->body, R"("moved")");
  EXPECT_EQ(fake.count("GET", "/new"), 1u);
}

TEST_F(HttpClientTest, TheHeadHoldsTheHeadersOfTheFinalBlockOnly) {
  // Neither an interim block's headers nor those of a redirect that was
  // followed reach the head, a final 101 included.
  FakeReply hinted = FakeReply::json(200, "{}");
  hinted.interim_headers = {{"Link", "</first>"}};
  FakeReply switched;
  switched.status = 101;
  switched.interim_headers = {{"Link", "</second>"}};
  switched.headers = {{"Upgrade", "next"}};
  fake.on("GET", "/hinted", hinted);
  fake.on("GET", "/switched", switched);
  fake.on("GET", "/moved", FakeReply::redirect("/hinted"));
  struct Case {
    std::string path;
    long max_redirects;
    unsigned status;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/hinted", 0, 200, {"Content-Type", "Content-Length"}},
      {"/switched", 0, 101, {"Upgrade", "Content-Length"}},
      {"/moved", 3, 200, {"Content-Type", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpClient client({.timeout = 5s, .max_redirects = c.max_redirects});
    // Declined at the head: after a 101 the rest of the stream is no HTTP body.
    const auto response =
        client.send(get(fake.url(c.path)), [](const HttpResponse&) { return false; });
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, c.status);
    std::vector<std::string> names;
    for (const auto& header : response->headers) names.push_back(header.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(HttpClientTest, ProxyVariablesApplyOnlyWhenTheEnvironmentIsHonoured) {
  ScopedEnvironment environment({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                 "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"});
  FakeHttpService proxy;
  const std::string target = fake.url("/where");
  fake.on("GET", "/where", FakeReply::json(200, R"("direct")"));
  // A proxy sees the absolute address as its request target.
  proxy.on("GET", target, FakeReply::json(200, R"("proxied")"));

  struct Case {
    std::map<std::string, std::string> variables;
    bool honour;
    std::string expected;
  };
  const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
  const Case cases[] = {
      {{{"HTTP_PROXY", via}}, false, R"("direct")"},
      {{{"http_proxy", via}}, false, R"("direct")"},
      {{{"ALL_PROXY", via}}, false, R"("direct")"},
      {{{"all_proxy", via}}, false, R"("direct")"},
      {{{"HTTP_PROXY", via}, {"http_proxy", via}, {"ALL_PROXY", via}}, false, R"("direct")"},
      {{{"HTTP_PROXY", via}}, true, R"("proxied")"},
      {{{"http_proxy", via}}, true, R"("proxied")"},
      {{{"ALL_PROXY", via}}, true, R"("proxied")"},
      {{{"HTTP_PROXY", via}, {"no_proxy", "127.0.0.1"}}, true, R"("direct")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variables.begin()->first + (c.honour ? " honoured" : " ignored"));
    environment.clear();
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    const HttpClient client =
        c.honour ? HttpClient({.timeout = 5s, .use_proxy_environment = true}) : new_http_client(5);
    const auto response = client.send(get(target));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->body, c.expected);
  }
}

TEST_F(HttpClientTest, ErrorTextsNeverNameTheProxyOrItsCredentials) {
  ScopedEnvironment environment({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                 "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"});
  const RefusingPort closed;
  const std::string port = std::to_string(closed.port());
  const std::string long_host(240, 'q');
  const std::string proxies[] = {
      "http://user:secret@127.0.0.1:" + port,
      "ftp://user:secret@127.0.0.1:" + port,
      // libcurl echoes a malformed proxy in its text, cut at its buffer's end.
      "http://user:secret@" + long_host + "[bad:" + port,
  };
  for (const std::string& proxy : proxies) {
    SCOPED_TRACE(proxy.substr(0, 40));
    environment.clear();
    environment.set("all_proxy", proxy);
    const HttpClient client({.timeout = 5s, .use_proxy_environment = true});
    const auto response = client.send(get(fake.url("/x")));
    ASSERT_FALSE(response.ok());
    for (const std::string& secret :
         {std::string("secret"), std::string("127.0.0.1"), port, long_host.substr(0, 20)}) {
      EXPECT_EQ(response.error().find(secret), std::string::npos) << response.error();
    }
    EXPECT_FALSE(response.error().empty());
  }
}

TEST_F(HttpClientTest, SilentServiceFailsOnceTheDeadlineHasPassed) {
  // Before the head the call fails; after it the head is kept and the body fails.
  struct Case {
    Mode mode;
    bool head_arrives;
  };
  for (const auto& c :
       {Case{Mode::hang_before_reply, false}, Case{Mode::hang_after_headers, true}}) {
    SCOPED_TRACE(c.head_arrives ? "after headers" : "before reply");
    fake.on("GET", "/silent", FakeReply::with_mode(c.mode, "never sent"));
    const auto start = Clock::now();
    const auto response = new_http_client(1).send(get(fake.url("/silent")));
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 3.0);
    ASSERT_EQ(response.ok(), c.head_arrives);
    if (c.head_arrives) {
      EXPECT_EQ(response->status, 200u);
      EXPECT_TRUE(response->body.empty());
      ASSERT_TRUE(response->body_error.has_value());
      EXPECT_NE(response->body_error->find("timed out"), std::string::npos)
          << *response->body_error;
    } else {
      EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
    }
  }
}

TEST_F(HttpClientTest, SlowBodyCountsAgainstTheDeadline) {
  FakeReply slow = FakeReply::with_mode(Mode::slow_body, std::string(30, 's'));
  slow.delay = 100ms;
  fake.on("GET", "/slow", slow);
  const auto start = Clock::now();
  const auto late = new_http_client(1).send(get(fake.url("/slow")));
  EXPECT_LT(seconds_since(start), 2.5);
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(late->status, 200u);
  EXPECT_TRUE(late->body_error.has_value());

  slow.body = "abcde";
  slow.delay = 20ms;
  fake.on("GET", "/slow", slow);
  const auto in_time = new_http_client(5).send(get(fake.url("/slow")));
  ASSERT_TRUE(in_time.ok()) << in_time.error();
  EXPECT_EQ(in_time->body, "abcde");
  EXPECT_FALSE(in_time->body_error.has_value());
}

TEST_F(HttpClientTest, BodyOverTheCapEndsInBodyError) {
  const HttpClient client({.timeout = 5s, .max_body_bytes = 65536});
  fake.on("GET", "/endless", FakeReply::with_mode(Mode::endless_body));
  fake.on("GET", "/exact", FakeReply::json(200, std::string(65536, 'e')));

  const auto endless = client.send(get(fake.url("/endless")));
  ASSERT_TRUE(endless.ok()) << endless.error();
  EXPECT_EQ(endless->status, 200u);
  EXPECT_EQ(endless->body_error, "response body exceeds 65536 bytes");
  EXPECT_TRUE(endless->body_over_cap);
  EXPECT_TRUE(endless->body.empty());

  const auto exact = client.send(get(fake.url("/exact")));
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_FALSE(exact->body_error.has_value());
  EXPECT_FALSE(exact->body_over_cap);
  EXPECT_EQ(exact->body.size(), 65536u);
}

TEST_F(HttpClientTest, NoReplyAtAllFailsWithCurlsText) {
  fake.on("GET", "/cut", FakeReply::with_mode(Mode::close_immediately));
  const RefusingPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  const std::pair<std::string, std::string> cases[] = {
      {refused, "Failed to connect to 127.0.0.1 port " + std::to_string(closed.port())},
      {fake.url("/cut"), "Empty reply from server"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const auto response = new_http_client(5).send(get(url));
    ASSERT_FALSE(response.ok());
    EXPECT_NE(response.error().find(expected), std::string::npos) << response.error();
  }
}

TEST_F(HttpClientTest, StreamEndsAtTheHeadWhenTheHeadCallbackDeclines) {
  FakeReply endless = FakeReply::with_mode(Mode::endless_body);
  endless.headers = {{"X-Tag", "seen"}};
  fake.on("GET", "/endless", endless);
  int heads = 0;
  int chunks = 0;
  const auto start = Clock::now();
  const auto response = new_http_client(5).stream(
      get(fake.url("/endless")),
      [&](const HttpResponse& head) {
        ++heads;
        return head.header("X-Tag") == nullptr;
      },
      [&](std::string_view) {
        ++chunks;
        return true;
      });
  EXPECT_LT(seconds_since(start), 2.0);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200u);
  ASSERT_NE(response->header("X-Tag"), nullptr);
  EXPECT_FALSE(response->body_error.has_value());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(chunks, 0);

  // The buffered call ends there as well, with nothing read and no error.
  const auto buffered = new_http_client(5).send(
      get(fake.url("/endless")), [](const HttpResponse& head) { return head.status != 200; });
  EXPECT_LT(seconds_since(start), 4.0);
  ASSERT_TRUE(buffered.ok()) << buffered.error();
  EXPECT_EQ(buffered->status, 200u);
  EXPECT_TRUE(buffered->body.empty());
  EXPECT_FALSE(buffered->body_error.has_value());
}

TEST_F(HttpClientTest, StreamSkipsInterimRepliesAndStopsWhenTheChunkCallbackDeclines) {
  fake.on("POST", "/upload", FakeReply::json(200, "accepted"));
  std::vector<unsigned> heads;
  std::string body;
  // The caller's own Expect makes the service send a 100 Continue first.
  const auto whole = new_http_client(5).stream(
      {"POST", fake.url("/upload"), {{"Expect", "100-continue"}}, "payload"},
      [&](const HttpResponse& head) {
        heads.push_back(head.status);
        return true;
      },
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      });
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(heads, std::vector<unsigned>{200});
  EXPECT_EQ(body, "accepted");
  EXPECT_TRUE(whole->body.empty());
  ASSERT_TRUE(fake.last("POST", "/upload").has_value());
  EXPECT_EQ(fake.last("POST", "/upload")->body, "payload");

  fake.on("GET", "/endless", FakeReply::with_mode(Mode::endless_body));
  const auto refused = new_http_client(5).stream(get(fake.url("/endless")), nullptr,
                                                 [](std::string_view) { return false; });
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->status, 200u);
  EXPECT_TRUE(refused->body_error.has_value());
}

TEST_F(HttpClientTest, CancelFlagAbortsACallWithoutDeadline) {
  const test::Deadline deadline(std::chrono::seconds(20));
  struct Case {
    Mode mode;
    bool head_arrives;
  };
  for (const auto& c :
       {Case{Mode::hang_before_reply, false}, Case{Mode::hang_after_headers, true}}) {
    SCOPED_TRACE(c.head_arrives ? "after headers" : "before reply");
    fake.on("GET", "/download", FakeReply::with_mode(c.mode, "data"));
    std::atomic<bool> cancel{false};
    HttpClientOptions options;
    options.cancel = &cancel;
    const HttpClient client(options);
    // Set while the call waits: for the reply once the fake has the request,
    // or for the body once the head is in.
    const std::size_t requests_before = fake.requests().size();
    std::thread canceller([&] {
      if (!c.head_arrives) {
        (void)fake.wait_for_requests(requests_before + 1, 10s);
        cancel = true;
      }
    });
    const auto on_head = [&](const HttpResponse&) {
      cancel = true;
      return true;
    };
    const auto start = Clock::now();
    const auto response = client.send(get(fake.url("/download")), on_head);
    const double elapsed = seconds_since(start);
    canceller.join();
    EXPECT_LT(elapsed, 3.0);
    ASSERT_EQ(response.ok(), c.head_arrives);
    if (c.head_arrives) {
      EXPECT_TRUE(response->body_error.has_value());
    }
  }
}

TEST_F(HttpClientTest, CallsAreIndependentWhileOneHangs) {
  fake.on("GET", "/hang", FakeReply::with_mode(Mode::hang_before_reply));
  fake.on("GET", "/quick", FakeReply::json(200, "1"));
  std::thread hanging([&] { (void)new_http_client(2).send(get(fake.url("/hang"))); });
  ASSERT_TRUE(fake.wait_for_requests(1, 2s));

  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      const auto response = new_http_client(5).send(get(fake.url("/quick")));
      if (response.ok() && response->body == "1") ++answered;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(answered.load(), 8);
  hanging.join();
}

}  // namespace
}  // namespace ondrel
