/*
 * Runs the scripted server on a real loopback port and checks it from the client side. Each test
 * scripts its replies first, then sends requests through `http_request` or, where the exact bytes
 * matter, `exchange_raw`, and finally compares both the answers and what the server recorded. A
 * fresh server per test keeps scripts and recorded requests from leaking into the next one.
 */
#include "support/fake_http_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_ollama.hpp"
#include "support/http_test_client.hpp"

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;

TEST(FakeHttpService, QueuedRepliesComeFirstThenTheDefaultThen404) {
  FakeHttpService fake;
  fake.push("POST", "/api/chat", chat_reply("first"));
  fake.push("POST", "/api/chat", chat_error_reply("boom", 500));
  fake.on("POST", "/api/chat", chat_reply("default"));

  std::vector<std::pair<int, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    const RawResponse response = http_request(fake.port(), "POST", "/api/chat?x=1", "{}",
                                              {{"Content-Type", "application/json"}});
    const Json body = response.json();
    // A chat answer holds its text under message.content and an error reply under error, so a null
    // `text` here selects the error string.
    const std::string* text = as_text(find_path(body, {"message", "content"}));
    seen.emplace_back(response.status, text ? *text : text_at(body, {"error"}));
  }
  // The first two requests drain the queue in push order, and the third finds it empty and gets
  // the `on` reply. The query ?x=1 takes no part in the match.
  const std::vector<std::pair<int, std::string>> expected = {
      {200, "first"}, {500, "boom"}, {200, "default"}};
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(http_request(fake.port(), "GET", "/api/tags").status, 404);
  EXPECT_EQ(fake.count("POST", "/api/chat"), 3u);
  // The request answered with 404 is recorded too: three chats plus one GET make 4.
  EXPECT_EQ(fake.requests().size(), 4u);
  EXPECT_TRUE(fake.wait_for_requests(4, 0ms));
  EXPECT_FALSE(fake.wait_for_requests(5, 50ms));
}

TEST(FakeHttpService, RecordsTheRequestAsSentWithItsBodyDecoded) {
  FakeHttpService fake;
  fake.on("PUT", "/up", FakeReply::json(201, "{}"));
  const std::string chunked =
      "PUT /up?part=2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
  EXPECT_EQ(parse_response(exchange_raw(fake.port(), chunked, 5s)).status, 201);

  const auto request = fake.last("PUT", "/up");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, "/up?part=2");
  EXPECT_EQ(request->body, "abcde");
  // The raw bytes keep the chunk sizes and the trailer, while the body joins "abc" and "de" only.
  EXPECT_EQ(request->raw, chunked);
  ASSERT_NE(request->header("transfer-encoding"), nullptr);
  EXPECT_EQ(*request->header("transfer-encoding"), "chunked");
}

TEST(FakeHttpService, AnswersEveryRequestOfAKeptAliveConnectionByItsMode) {
  FakeHttpService fake;
  fake.on("GET", "/plain", FakeReply::json(200, "hello"));
  fake.on("GET", "/chunked", FakeReply::with_mode(FakeReply::Mode::chunked, "a longer body"));
  // Two requests in one write: the second waits in the buffer for its turn.
  const std::string both =
      "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /chunked HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string replies = exchange_raw(fake.port(), both, 5s);
  const RawResponse first = parse_response(replies);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "hello");
  const auto second_at = replies.find("HTTP/1.1", 1);
  ASSERT_NE(second_at, std::string::npos) << replies;
  // The first reply starts at 0, so the search from 1 finds the second one's status line.
  const RawResponse second = parse_response(std::string_view(replies).substr(second_at));
  ASSERT_NE(second.header("Transfer-Encoding"), nullptr);
  EXPECT_EQ(second.body, "a longer body");
  EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
}  // namespace ondrel::test
