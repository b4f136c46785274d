/*
 * Checks the routing layer without a socket: a request head goes into dispatch(), which returns
 * either a finished reply or a handler to run once the body is there. The RouteTable tests use the
 * application's real routes and mostly stop at the dispatch result. The RouterMatching tests build
 * small routers with recording handlers to check matching and decoding on their own.
 */
#include <gtest/gtest.h>

#include "base/http_router.hpp"
#include "main/routes.hpp"

namespace ondrel {
namespace {

// Without explicit headers the head has no Host either, which the router accepts, so tests that do
// not concern hosts can leave it out.
RequestHead head_of(std::string method, std::string target,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  RequestHead head;
  head.method = std::move(method);
  head.target = std::move(target);
  head.headers = std::move(headers);
  return head;
}

class RouteTable : public ::testing::Test {
 protected:
  // Built on a default application state, which is enough because these tests do not carry a
  // request through to a successful handler.
  Router router = build_router(std::make_shared<AppState>());
};

TEST_F(RouteTable, OtherMethodsGet405WithTheAllowHeaderInRegistrationOrder) {
  // A GET route also answers HEAD, hence the pair. Methods come in the order the routes were added
  // and not by alphabet. A path that matches no API route falls to the static files, so even an
  // unknown API path gives 405 for POST, not 404.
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
    const Dispatch dispatch = router.dispatch(head_of(method, target));
    ASSERT_EQ(dispatch.kind, Dispatch::Kind::reply_now) << method << ' ' << target;
    EXPECT_EQ(dispatch.reply.status, 405u) << method << ' ' << target;
    // Guards the dereference in the next line, as header() returns null for an absent header.
    ASSERT_NE(dispatch.reply.header("Allow"), nullptr);
    EXPECT_EQ(*dispatch.reply.header("Allow"), allow) << method << ' ' << target;
    EXPECT_TRUE(dispatch.reply.body.empty());
  }
}

TEST_F(RouteTable, BadIndexParametersAreInvalidUrls) {
  // The index cases cover a letter, a minus sign, an encoded blank, a double plus and UINT64_MAX
  // plus one. In the last row the index is fine, but %FF decodes to a byte that is not valid
  // UTF-8, so a text parameter can fail as well.
  const std::pair<const char*, const char*> cases[] = {
      {"POST", "/api/workshops/w1/steps/x/enter"},
      {"POST", "/api/workshops/w1/steps/-1/action"},
      {"POST", "/api/workshops/w1/steps/%20/enter"},
      {"POST", "/api/workshops/w1/steps/++1/enter"},
      {"PUT", "/api/workshops/w1/artifacts/18446744073709551616"},
      {"POST", "/api/workshops/%FF/steps/1/enter"},
  };
  for (const auto& [method, target] : cases) {
    const Dispatch dispatch = router.dispatch(head_of(method, target));
    ASSERT_EQ(dispatch.kind, Dispatch::Kind::reply_now) << target;
    EXPECT_EQ(dispatch.reply.status, 400u) << target;
    EXPECT_TRUE(dispatch.reply.body.starts_with("Invalid URL: ")) << dispatch.reply.body;
    EXPECT_EQ(*dispatch.reply.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(RouteTable, JsonRoutesRequireAJsonContentType) {
  // The type is compared without regard to case and without its parameters. A subtype ending in
  // +json is accepted too, but only with a name before the plus.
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
    std::vector<std::pair<std::string, std::string>> headers;
    if (type) headers.emplace_back("Content-Type", *type);
    const Dispatch dispatch = router.dispatch(head_of("POST", "/api/models/pause", headers));
    if (accepted) {
      // The decision needs only the head: an accepted request waits for its body, a refused one is
      // answered without reading it.
      EXPECT_EQ(dispatch.kind, Dispatch::Kind::run_blocking) << type.value_or("<none>");
    } else {
      ASSERT_EQ(dispatch.kind, Dispatch::Kind::reply_now) << type.value_or("<none>");
      EXPECT_EQ(dispatch.reply.status, 415u);
      EXPECT_EQ(dispatch.reply.body, "Expected request with `Content-Type: application/json`");
    }
  }
}

TEST_F(RouteTable, BodyRepliesOfTheHttpLayer) {
  Dispatch dispatch =
      router.dispatch(head_of("POST", "/api/models/pause", {{"Content-Type", "application/json"}}));
  // An empty body passes the content type check and fails only in the parser, so it gives 400 and
  // not 415.
  const Reply empty = dispatch.run("");
  EXPECT_EQ(empty.status, 400u);
  EXPECT_TRUE(empty.body.starts_with("Failed to parse the request body as JSON: ")) << empty.body;
  // The replies for a body that is too long or breaks off travel with the dispatch, so the code
  // that reads the body can answer without going back to the router.
  ASSERT_TRUE(dispatch.body_too_large.has_value());
  EXPECT_EQ(dispatch.body_too_large->status, 413u);
  EXPECT_EQ(dispatch.body_too_large->body,
            "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(dispatch.body_unreadable("connection reset")
                  .body.starts_with("Failed to buffer the request body: "));
}

TEST_F(RouteTable, ForeignHostsAreRefusedBeforeRouting) {
  // Ports are optional but must be numeric, and the name must match as a whole:
  // "127.0.0.1.evil.example" only begins like a local address and is refused.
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
    // DELETE is no method of this route, so a host that passes the check ends in 405 and no
    // handler has to run. A 403 instead shows that the host check comes first.
    const Dispatch dispatch = router.dispatch(head_of("DELETE", "/api/health", {{"Host", host}}));
    EXPECT_EQ(dispatch.reply.status, allowed ? 405u : 403u) << host;
    if (!allowed) {
      EXPECT_EQ(dispatch.reply.body, R"({"error":"拒绝非本机来源的请求"})");
    }
  }
  EXPECT_EQ(router.dispatch(head_of("DELETE", "/api/health")).reply.status,
            405u);  // no Host: served
}

TEST(RouterMatching, LiteralsGoFirstAndFallBackToParameters) {
  // Names the parameters that must be unsigned decimals; others, like :id, are decoded as text.
  Router router({"idx"});
  std::string seen;
  auto record = [&seen](std::string name) {
    // Holds seen by reference and the name by copy, because the handlers run long after record()
    // has returned. The router must not be used once seen is gone.
    return [&seen, name](const HandlerInput& in) {
      seen = name + " id=" + in.text_param("id") + " idx=" + std::to_string(in.index_param("idx"));
      return empty_reply(204);
    };
  };
  router.add("POST", "/w/:id/steps/:idx/enter", RouteInput::none, record("enter"));
  // Added after the :idx route on purpose: the literal 4 must win whatever the order. A path such
  // as steps/4/enter starts down the literal branch, finds no match there and has to go back to
  // :idx.
  router.add("POST", "/w/:id/steps/4/generate-image", RouteInput::none, record("image"));
  router.add("GET", "/w/:id", RouteInput::none, record("get"));
  router.set_fallback([&seen](const HandlerInput& in) {
    seen = "static " + in.path;
    return empty_reply(200);
  });
  // The image route has no :idx, and reading it gives 0. A trailing slash, an empty segment or
  // other letter case means no match. The fallback gets the path without its query but still
  // percent-encoded, whereas :id arrives decoded.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"POST", "/w/a%20b/steps/4/enter"}, "enter id=a b idx=4"},
      {{"POST", "/w/w1/steps/4/generate-image"}, "image id=w1 idx=0"},
      {{"POST", "/w/w1/steps/+2/enter"}, "enter id=w1 idx=2"},
      {{"POST", "/w/w1/steps/7/enter"}, "enter id=w1 idx=7"},
      {{"HEAD", "/w/%E4%B8%AD?x=1"}, "get id=中 idx=0"},
      {{"GET", "/w/w1/"}, "static /w/w1/"},
      {{"GET", "/w//steps/1/enter"}, "static /w//steps/1/enter"},
      {{"GET", "/W/w1"}, "static /W/w1"},
      {{"GET", "/x/%2e%2e?q"}, "static /x/%2e%2e"},
  };
  for (const auto& [request, expected] : cases) {
    Dispatch dispatch = router.dispatch(head_of(request.first, request.second));
    // Must hold before run(), since a dispatch that already carries its reply has no handler to
    // call.
    ASSERT_NE(dispatch.kind, Dispatch::Kind::reply_now) << request.second;
    dispatch.run("");
    EXPECT_EQ(seen, expected) << request.second;
  }
}

TEST(RouterMatching, QueryStringsAreFormDecoded) {
  Router router({});
  QueryMap seen;
  router.add("GET", "/q", RouteInput::query, [&seen](const HandlerInput& in) {
    seen = in.query;
    return empty_reply(204);
  });
  // A plain plus becomes a blank, while %2B stays a plus sign. A key without "=" or without a
  // value is kept with an empty text.
  router.dispatch(head_of("GET", "/q?port=%2B8080&model=qwen+3.5&flag&port2=")).run("");
  EXPECT_EQ(seen,
            (QueryMap{{"flag", ""}, {"model", "qwen 3.5"}, {"port", "+8080"}, {"port2", ""}}));
  // As in path parameters, bytes that do not decode to valid UTF-8 are answered with 400.
  const Dispatch bad = router.dispatch(head_of("GET", "/q?x=%FF"));
  EXPECT_EQ(bad.reply.status, 400u);
}

}  // namespace
}  // namespace ondrel
