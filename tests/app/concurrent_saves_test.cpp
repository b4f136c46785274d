// Many clients changing one workshop at once, through the real server binary:
// every change the server acknowledged is in the file afterwards, also the
// changes saved while another request waited on the language model.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/workshop_document.hpp"
#include "support/deadline.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"
#include "support/server_fixture.hpp"
#include "support/stored_workshop.hpp"

namespace ondrel::test {
namespace {

const std::string kId = "ws-crowd";
const std::string kBase = "/api/workshops/" + kId;

Json crowd_workshop() {
  Json document = new_workshop_document("并发测试", "全班", "");
  document["id"] = kId;
  // Steps 0 to 2 confirmed, so that the idea step takes votes.
  for (std::size_t step = 0; step < 3; ++step) document["steps"][step]["confirmed"] = true;
  return document;
}

struct Request {
  std::string method;
  std::string target;
  Json body;
};

// What one case sends and what it must find afterwards.
struct CrowdCase {
  const char* name;
  int clients;
  int requests_each;
  std::function<Request(int client, int request)> request;
  // The stored document, and how many requests the server acknowledged.
  std::function<void(const Json& stored, int acknowledged)> expect_kept;
};

// Runs every client at once, each sending its requests one after another.
int run_crowd(const TestServer& server, const CrowdCase& c) {
  std::atomic<int> acknowledged = 0;
  std::vector<std::thread> clients;
  for (int client = 0; client < c.clients; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < c.requests_each; ++i) {
        const Request sent = c.request(client, i);
        const RawResponse reply = server.json(sent.method, sent.target, sent.body);
        if (reply.status == 200) ++acknowledged;
      }
    });
  }
  for (auto& client : clients) client.join();
  return acknowledged;
}

std::string numbered(std::string_view prefix, int client, int request = -1) {
  std::string text = std::string(prefix) + std::to_string(client);
  if (request >= 0) text += "-" + std::to_string(request);
  return text;
}

TEST(ConcurrentSaves, EveryAcknowledgedChangeOfOneWorkshopIsKept) {
  const Deadline deadline(std::chrono::seconds(120));
  const std::string photo = "data:image/png;base64," + std::string(1 << 20, 'A');
  const CrowdCase cases[] = {
      {"votes on one idea", 16, 12,
       [](int, int) {
         return Request{
             "POST", kBase + "/steps/3/action", {{"action", "ideas_vote"}, {"text", "共享单车"}}};
       },
       [](const Json& stored, int acknowledged) {
         EXPECT_EQ(stored["steps"][3]["ideas"]["votes"]["共享单车"], acknowledged);
       }},
      {"messages on step 0", 16, 12,
       [](int client, int i) {
         return Request{
             "POST", kBase + "/steps/0/message", {{"message", numbered("第几条：", client, i)}}};
       },
       [](const Json& stored, int acknowledged) {
         EXPECT_EQ(stored["steps"][0]["notes"].size(), static_cast<std::size_t>(acknowledged));
       }},
      {"a field per client", 16, 12,
       [](int client, int i) {
         return Request{"POST",
                        kBase + "/steps/0/action",
                        {{"action", "update_field"},
                         {"key", numbered("标签", client)},
                         {"value", numbered("值", client, i)}}};
       },
       [](const Json& stored, int) {
         for (int client = 0; client < 16; ++client) {
           EXPECT_EQ(stored["steps"][0]["fields"][numbered("标签", client)],
                     numbered("值", client, 11));
         }
       }},
      {"a card slot per client", 10, 12,
       [](int client, int i) {
         return Request{"PUT",
                        kBase + "/artifacts/" + std::to_string(client),
                        {{"html", numbered("<p>卡片", client, i)}}};
       },
       [](const Json& stored, int) {
         for (int slot = 0; slot < 10; ++slot) {
           EXPECT_EQ(stored["artifacts"]["saved"][slot], numbered("<p>卡片", slot, 11));
         }
       }},
      {"board photos of 1 MB", 8, 4,
       [&photo](int client, int i) {
         return Request{"POST",
                        kBase + "/steps/0/action",
                        {{"action", "upload_board_photo"},
                         {"dataUrl", photo},
                         {"name", numbered("白板", client, i)}}};
       },
       [](const Json& stored, int acknowledged) {
         EXPECT_EQ(stored["steps"][0]["boardPhotos"].size(),
                   static_cast<std::size_t>(acknowledged));
       }},
  };
  const TestServer server;
  const StoredWorkshop file(server, kId);
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    file.store(crowd_workshop());
    const int acknowledged = run_crowd(server, c);
    EXPECT_EQ(acknowledged, c.clients * c.requests_each);
    c.expect_kept(file.parsed(), acknowledged);
  }
}

TEST(ConcurrentSaves, EditsSavedWhileAModelIsAskedSurviveItsAnswer) {
  const Deadline deadline(std::chrono::seconds(60));
  FakeHttpService ollama;
  const Json candidates = {{"candidates", {"问题一？", "问题二？", "问题三？"}}};
  FakeReply slow_answer = chat_reply(to_compact_json(candidates));
  slow_answer.delay = std::chrono::seconds(2);
  ollama.on("POST", "/api/chat", slow_answer);

  const TestServer server;
  const StoredWorkshop file(server, kId);
  Json document = crowd_workshop();
  document["engine"] = {{"model", "慢模型"}, {"port", ollama.port()}};
  file.store(document);

  RawResponse drafted;
  std::thread drafting([&] {
    drafted = server.json("POST", kBase + "/steps/0/action", {{"action", "regenerate_candidates"}});
  });
  ASSERT_TRUE(ollama.wait_for_requests(1, std::chrono::seconds(30)));
  // The model is thinking: the group goes on typing and saving cards.
  constexpr int kEdits = 6;
  for (int i = 0; i < kEdits; ++i) {
    const RawResponse edit = server.json(
        "POST", kBase + "/steps/0/action",
        {{"action", "update_field"}, {"key", numbered("边想边写", i)}, {"value", "写好了"}});
    ASSERT_EQ(edit.status, 200) << edit.body;
    const RawResponse card = server.json("PUT", kBase + "/artifacts/" + std::to_string(i + 1),
                                         {{"html", numbered("<p>新卡", i)}});
    ASSERT_EQ(card.status, 200) << card.body;
  }
  drafting.join();
  ASSERT_EQ(drafted.status, 200) << drafted.body;

  const Json stored = file.parsed();
  EXPECT_EQ(drafted.json()["workshop"], stored);
  EXPECT_EQ(stored["steps"][0]["candidates"], candidates["candidates"]);
  EXPECT_EQ(stored["steps"][0]["notes"].back()["aiPowered"], true);
  for (int i = 0; i < kEdits; ++i) {
    EXPECT_EQ(stored["steps"][0]["fields"][numbered("边想边写", i)], "写好了") << i;
    EXPECT_EQ(stored["artifacts"]["saved"][i + 1], numbered("<p>新卡", i)) << i;
  }
  // The model was asked once: the answer was applied, not asked for again.
  EXPECT_EQ(ollama.count("POST", "/api/chat"), 1u);
}

TEST(ConcurrentSaves, ADeletedWorkshopNeverComesBackFromASaveThatRaced) {
  const Deadline deadline(std::chrono::seconds(120));
  const TestServer server;
  const StoredWorkshop file(server, kId);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    file.store(crowd_workshop());
    std::atomic<bool> deleted = false;
    std::atomic<int> votes = 0;
    std::vector<std::thread> savers;
    for (int client = 0; client < 4; ++client) {
      savers.emplace_back([&] {
        while (!deleted) {
          server.json("POST", kBase + "/steps/3/action",
                      {{"action", "ideas_vote"}, {"text", "点子"}});
          ++votes;
        }
      });
    }
    // Saves are under way when the delete comes.
    while (votes < 4) std::this_thread::yield();
    const RawResponse removal = server.request("DELETE", kBase);
    deleted = true;
    for (auto& saver : savers) saver.join();
    ASSERT_EQ(removal.status, 200);
    EXPECT_FALSE(std::filesystem::exists(file.file()));
    EXPECT_EQ(server.request("GET", kBase).status, 404);
  }
}

}  // namespace
}  // namespace ondrel::test
