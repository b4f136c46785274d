// The journal that lets a piece of work run twice while its peers are asked
// once.

#include "base/call_journal.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_service.hpp"

namespace ondrel::test {
namespace {

HttpRequest post(std::string url) { return HttpRequest{"POST", std::move(url), {}, "{}"}; }

Result<HttpResponse> answered(unsigned status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

TEST(CallJournal, ReplayAnswersEachMethodAndUrlInTheOrderRecorded) {
  CallJournal journal(CallJournal::Mode::record);
  EXPECT_FALSE(journal.answer(post("http://127.0.0.1:1/api/chat")).has_value());  // goes out
  journal.keep(post("http://127.0.0.1:1/api/chat"), answered(200, "first"));
  journal.keep(post("http://127.0.0.1:2/api/generate"), answered(503, ""));
  journal.keep(post("http://127.0.0.1:1/api/chat"), Fail{"refused"});
  journal.replay_from_start();

  // Another call comes in between on the second run: each address keeps its
  // own order.
  auto engine = journal.answer(post("http://127.0.0.1:2/api/generate"));
  ASSERT_TRUE(engine && engine->ok());
  EXPECT_EQ((*engine)->status, 503u);
  auto chat = journal.answer(post("http://127.0.0.1:1/api/chat"));
  ASSERT_TRUE(chat && chat->ok());
  EXPECT_EQ((*chat)->body, "first");
  chat = journal.answer(post("http://127.0.0.1:1/api/chat"));
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->error(), "refused");
  // Calls the first run did not make fail at once: another port, another
  // method, one call too many.
  for (HttpRequest missing : {post("http://127.0.0.1:9/api/chat"),
                              HttpRequest{"GET", "http://127.0.0.1:1/api/chat", {}, ""},
                              post("http://127.0.0.1:1/api/chat")}) {
    auto outcome = journal.answer(missing);
    ASSERT_TRUE(outcome.has_value()) << missing.url;
    EXPECT_FALSE(outcome->ok()) << missing.url;
  }
  EXPECT_FALSE(journal.held_back_a_call());
}

TEST(CallJournal, HoldingBackSendsNothingAndSaysSo) {
  FakeHttpService peer;
  peer.on("POST", "/", FakeReply::json(200, "{}"));
  CallJournal journal(CallJournal::Mode::hold_back);
  {
    const CallJournal::Scope scope(journal);
    EXPECT_FALSE(new_http_client(5).send(post(peer.url("/"))).ok());
  }
  EXPECT_TRUE(journal.held_back_a_call());
  EXPECT_EQ(peer.requests().size(), 0u);
  // Out of scope the client sends again.
  EXPECT_TRUE(new_http_client(5).send(post(peer.url("/"))).ok());
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(CallJournal, ARecordedRunIsToldAgainWithoutAskingThePeer) {
  FakeHttpService peer;
  peer.on("POST", "/", FakeReply::json(200, R"({"n":1})"));
  CallJournal journal(CallJournal::Mode::record);
  const auto ask = [&] {
    const CallJournal::Scope scope(journal);
    auto reply = new_http_client(5).send(post(peer.url("/")));
    return reply.ok() ? reply->body : reply.error();
  };
  EXPECT_EQ(ask(), R"({"n":1})");
  journal.replay_from_start();
  EXPECT_EQ(ask(), R"({"n":1})");
  EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
}  // namespace ondrel::test
