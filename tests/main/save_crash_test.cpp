// The server killed with SIGKILL at random moments while clients save and
// create: every workshop file must stay a whole document that a client sent,
// no older than the last save the server acknowledged, no acknowledged create
// may be lost, and the list after a restart must show exactly the workshop
// files, whatever temporary files the kills left.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/server_fixture.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWorkshops = 4;
constexpr int kKills = 12;
constexpr std::size_t kFill = 150'000;  // members text, so that a save takes a while

// What the clients sent for one workshop: each title with the members sent
// beside it and its place in the order of its writer.
struct SentSaves {
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, int>> by_title;
  int last_acknowledged = -1;  // of the workshop's first writer
};

std::string members_for(const std::string& title, int writer) {
  return title + std::string(kFill, static_cast<char>('a' + writer));
}

std::set<std::string> listed_ids(const TestServer& server) {
  const RawResponse response = server.request("GET", "/api/workshops");
  std::set<std::string> ids;
  const Json listed = response.json();
  for (const Json& summary : listed["workshops"]) ids.insert(summary["id"].get<std::string>());
  return ids;
}

TEST(SaveCrash, KillsDuringConcurrentSavesLeaveWholeSentDocuments) {
  TempFolder data("ondrel-crash-");
  ServerSetup setup;
  setup.env["ONDREL_DATA_DIR"] = data.path().string();

  std::vector<std::string> ids;
  std::map<std::string, SentSaves> sent;
  {
    TestServer server(setup);
    for (int w = 0; w < kWorkshops; ++w) {
      const RawResponse created = server.json("POST", "/api/workshops", {{"title", "first"}});
      ASSERT_EQ(created.status, 200) << created.body;
      ids.push_back(created.json()["workshop"]["id"].get<std::string>());
      sent[ids.back()].by_title["first"] = {"", -1};
    }
  }
  const std::set<std::string> first_ids(ids.begin(), ids.end());
  // The workshops on disk: the first ones and those created meanwhile.
  std::set<std::string> all_ids = first_ids;
  // Titles a creator sent, each with its members; ids whose create was answered.
  std::mutex created_mutex;
  std::map<std::string, std::string> created_titles;
  std::set<std::string> created_ids;

  std::random_device seed;
  std::mt19937 random(seed());
  int temporary_files_seen = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    TestServer server(setup);
    ASSERT_EQ(listed_ids(server), all_ids);

    // One writer per workshop, and a second one on the first workshop.
    std::atomic<bool> writing = true;
    std::vector<std::thread> writers;
    for (int w = 0; w <= kWorkshops; ++w) {
      writers.emplace_back([&, w] {
        const std::string& id = ids[static_cast<std::size_t>(w % kWorkshops)];
        SentSaves& saves = sent[id];
        const bool first_writer = w < kWorkshops;
        for (int n = 0; writing; ++n) {
          const std::string title =
              "w" + std::to_string(w) + "-k" + std::to_string(kill) + "-n" + std::to_string(n);
          const std::string members = members_for(title, w);
          const int order = kill * 1'000'000 + n;
          {
            const std::lock_guard lock(saves.mutex);
            saves.by_title[title] = {members, first_writer ? order : -1};
          }
          const RawResponse reply = json_request(server.port(), "PATCH", "/api/workshops/" + id,
                                                 {{"title", title}, {"members", members}});
          if (reply.status == 200 && first_writer) {
            const std::lock_guard lock(saves.mutex);
            saves.last_acknowledged = order;
          }
        }
      });
    }
    // And one that creates workshops.
    writers.emplace_back([&] {
      for (int n = 0; writing; ++n) {
        const std::string title = "c-k" + std::to_string(kill) + "-n" + std::to_string(n);
        const std::string members = members_for(title, kWorkshops + 1);
        {
          const std::lock_guard lock(created_mutex);
          created_titles[title] = members;
        }
        const RawResponse reply = json_request(server.port(), "POST", "/api/workshops",
                                               {{"title", title}, {"members", members}});
        // A kill can cut the reply short after its status line.
        const Json id = reply.json()["workshop"]["id"];
        if (reply.status == 200 && id.is_string()) {
          const std::lock_guard lock(created_mutex);
          created_ids.insert(id.get<std::string>());
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 270));
    server.signal(SIGKILL);
    writing = false;
    for (auto& writer : writers) writer.join();
    server.stop(SIGKILL);

    for (const auto& entry : fs::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".json.tmp")) {
        ++temporary_files_seen;
        continue;
      }
      ASSERT_TRUE(name.ends_with(".json")) << name;
      const std::string id = name.substr(0, name.size() - 5);
      const std::string bytes = read_file(entry.path());
      const auto document = parse_json(bytes);
      ASSERT_TRUE(document.ok()) << name << ": " << document.error();
      EXPECT_EQ(to_pretty_json(*document), bytes) << name;
      EXPECT_EQ((*document)["id"], id);
      const std::string title = (*document)["title"].get<std::string>();
      if (!first_ids.contains(id)) {
        const auto it = created_titles.find(title);
        ASSERT_NE(it, created_titles.end()) << name << " was created by no client: " << title;
        EXPECT_EQ((*document)["members"], it->second) << name;
        all_ids.insert(id);
        continue;
      }

      SentSaves& saves = sent[id];
      const auto it = saves.by_title.find(title);
      ASSERT_NE(it, saves.by_title.end()) << name << " holds a title no client sent: " << title;
      if (!it->second.first.empty()) {
        EXPECT_EQ((*document)["members"], it->second.first) << name << ": two saves mixed";
      }
      if (it->second.second >= 0) {
        EXPECT_GE(it->second.second, saves.last_acknowledged)
            << name << " lost an acknowledged save";
      }
    }
  }

  for (const std::string& id : created_ids) {
    EXPECT_TRUE(all_ids.contains(id)) << "an acknowledged create was lost: " << id;
  }
  // A temporary file of a create that never finished is not a workshop.
  write_file(data.path() / "ws-stray.json.tmp", R"({"id": "ws-stray", "title": "stray"})");
  TestServer server(setup);
  EXPECT_EQ(listed_ids(server), all_ids);
  RecordProperty("temporary_files_left_by_kills", temporary_files_seen);
}

}  // namespace
}  // namespace ondrel::test
