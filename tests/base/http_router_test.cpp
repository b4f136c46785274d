#include "base/http_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/request_head.hpp"

namespace ondrel {
namespace {

using test::request_head;

TEST(RouterMatching, LiteralsGoFirstAndFallBackToParameters) {
  Router router({"idx"});
  std::string seen;
  auto record = [&seen](std::string name) {
    return [&seen, name](const HandlerInput& in) {
      seen = name + " id=" + in.text_param("id") + " idx=" + std::to_string(in.index_param("idx"));
      return empty_reply(204);
    };
  };
  router.add("POST", "/w/:id/steps/:idx/enter", RouteInput::none, record("enter"));
  router.add("POST", "/w/:id/steps/4/generate-image", RouteInput::none, record("image"));
  router.add("GET", "/w/:id", RouteInput::none, record("get"));
  router.set_fallback([&seen](const HandlerInput& in) {
    seen = "static " + in.path;
    return empty_reply(200);
  });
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
    Dispatch dispatch = router.dispatch(request_head(request.first, request.second));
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
  router.dispatch(request_head("GET", "/q?port=%2B8080&model=qwen+3.5&flag&port2=")).run("");
  EXPECT_EQ(seen,
            (QueryMap{{"flag", ""}, {"model", "qwen 3.5"}, {"port", "+8080"}, {"port2", ""}}));
  const Dispatch bad = router.dispatch(request_head("GET", "/q?x=%FF"));
  EXPECT_EQ(bad.reply.status, 400u);
}

}  // namespace
}  // namespace ondrel
