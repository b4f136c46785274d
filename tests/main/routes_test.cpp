/*
 * Drives the route table in-process, with no socket: build_router gets a fresh AppState, and the
 * tests hand request heads to Router::dispatch and look at the Dispatch that comes back. That
 * result either holds a finished reply (reply_now) or waits for a body to be run (run_blocking),
 * so a refusal that depends on the head alone shows up before a body exists. One test goes on to
 * call run and reads the replies kept for a body that is too large or cannot be read.
 */
#include "main/routes.hpp"

#include <gtest/gtest.h>

#include "base/http_router.hpp"
#include "support/request_head.hpp"

namespace ondrel {
namespace {

using test::request_head;

// GoogleTest builds a new fixture object for each test, so no test sees the router or the AppState
// of another.
class RouteTable : public ::testing::Test {
 protected:
  Router router = build_router(std::make_shared<AppState>());
};

TEST_F(RouteTable, OtherMethodsGet405WithTheAllowHeaderInRegistrationOrder) {
  // The step number is part of what matches for generate-image: steps/4 finds a route that takes
  // POST, while the same path with steps/3 finds none and ends at the static files, hence its
  // "GET,HEAD".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"DELETE", "/api/health", "GET,HEAD"},
      {"POST", "/api/engine/status", "GET,HEAD"},
      {"GET", "/api/engine/start", "POST"},
      {"PUT", "/api/workshops", "GET,HEAD,POST"},
      {"POST", "/api/workshops/w1", "GET,HEAD,PATCH,DELETE"},
      {"GET", "/api/workshops/w1/steps/4/generate-image", "POST"},
      {"GET", "/api/workshops/w1/artifacts/3", "PUT"},
      {"POST", "/api/workshops/w1/report/markdown", "GET,HEAD"},
      {"GET", "/api/workshops/w1/report", "PUT"},
      // No route matches: only the static files, for GET and HEAD.
      {"POST", "/api/nothing", "GET,HEAD"},
      {"POST", "/api/workshops/w1/steps/3/generate-image", "GET,HEAD"},
      {"OPTIONS", "/", "GET,HEAD"},
  };
  for (const auto& [method, target, allow] : cases) {
    const Dispatch dispatch = router.dispatch(request_head(method, target));
    ASSERT_EQ(dispatch.kind, Dispatch::Kind::reply_now) << method << ' ' << target;
    EXPECT_EQ(dispatch.reply.status, 405u) << method << ' ' << target;
    // header() gives a pointer that is null when the header is missing, so this has to stop the
    // test before the next line dereferences it.
    ASSERT_NE(dispatch.reply.header("Allow"), nullptr);
    EXPECT_EQ(*dispatch.reply.header("Allow"), allow) << method << ' ' << target;
    EXPECT_TRUE(dispatch.reply.body.empty());
  }
}

TEST_F(RouteTable, BadIndexParametersAreInvalidUrls) {
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned index can hold. In the last case
  // the index is fine and the workshop id is at fault: %FF decodes to a byte that is not valid
  // UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"POST", "/api/workshops/w1/steps/x/enter"},
      {"POST", "/api/workshops/w1/steps/-1/action"},
      {"POST", "/api/workshops/w1/steps/%20/enter"},
      {"POST", "/api/workshops/w1/steps/++1/enter"},
      {"PUT", "/api/workshops/w1/artifacts/18446744073709551616"},
      {"POST", "/api/workshops/%FF/steps/1/enter"},
  };
  for (const auto& [method, target] : cases) {
    const Dispatch dispatch = router.dispatch(request_head(method, target));
    ASSERT_EQ(dispatch.kind, Dispatch::Kind::reply_now) << target;
    EXPECT_EQ(dispatch.reply.status, 400u) << target;
    EXPECT_TRUE(dispatch.reply.body.starts_with("Invalid URL: ")) << dispatch.reply.body;
    EXPECT_EQ(*dispatch.reply.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(RouteTable, JsonRoutesRequireAJsonContentType) {
  // An empty optional stands for a request without the header. Letter case and parameters after
  // the semicolon do not matter, and a "+json" suffix counts only with something before it, so
  // "application/+json" is refused.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/vnd.api+json", true},
      {"application/+json", false},
  };
  for (const auto& [type, accepted] : cases) {
    HeaderList headers;
    if (type) headers.push_back({"Content-Type", *type});
    const Dispatch dispatch = router.dispatch(request_head("POST", "/api/models/pause", headers));
    // run_blocking means only that the head was accepted; the body has not been looked at yet.
    if (accepted) {
      EXPECT_EQ(dispatch.kind, Dispatch::Kind::run_blocking) << type.value_or("<none>");
    } else {
      ASSERT_EQ(dispatch.kind, Dispatch::Kind::reply_now) << type.value_or("<none>");
      EXPECT_EQ(dispatch.reply.status, 415u);
      EXPECT_EQ(dispatch.reply.body, "Expected request with `Content-Type: application/json`");
    }
  }
}

TEST_F(RouteTable, BodyRepliesOfTheHttpLayer) {
  Dispatch dispatch = router.dispatch(
      request_head("POST", "/api/models/pause", {{"Content-Type", "application/json"}}));
  // An empty body is not a JSON document, so it fails in the parser after the head has passed the
  // content type check.
  const Reply empty = dispatch.run("");
  EXPECT_EQ(empty.status, 400u);
  EXPECT_TRUE(empty.body.starts_with("Failed to parse the request body as JSON: ")) << empty.body;
  // The 413 reply is already part of the Dispatch before any body is read, so it can be sent
  // without calling run.
  ASSERT_TRUE(dispatch.body_too_large.has_value());
  EXPECT_EQ(dispatch.body_too_large->status, 413u);
  EXPECT_EQ(dispatch.body_too_large->body,
            "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(dispatch.body_unreadable("connection reset")
                  .body.starts_with("Failed to buffer the request body: "));
}

TEST_F(RouteTable, ForeignHostsAreRefusedBeforeRouting) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:3456", true},
      {"localhost", true},
      {"LOCALHOST:80", true},
      {"[::1]:3456", true},
      {"[::1]", true},
      {"evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"localhost:x", false},
      {"192.168.1.2:3456", false},
  };
  for (const auto& [host, allowed] : cases) {
    // DELETE is not allowed on /api/health, so a host that passes gets 405 from the routing. A 403
    // for the same request therefore shows that the host was judged first.
    const Dispatch dispatch =
        router.dispatch(request_head("DELETE", "/api/health", {{"Host", host}}));
    EXPECT_EQ(dispatch.reply.status, allowed ? 405u : 403u) << host;
    if (!allowed) {
      EXPECT_EQ(dispatch.reply.body, R"({"error":"拒绝非本机来源的请求"})");
    }
  }
  EXPECT_EQ(router.dispatch(request_head("DELETE", "/api/health")).reply.status,
            405u);  // no Host: served
}

}  // namespace
}  // namespace ondrel
