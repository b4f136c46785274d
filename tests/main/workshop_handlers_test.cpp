// The workshop list, create, read, update and delete endpoints, against the
// real server binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include "support/deadline.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

std::size_t file_count(const fs::path& folder) { return folder_names(folder).size(); }

// The workshop file of `id`, parsed.
Json stored(const TestServer& server, const std::string& id) {
  return parse_json(read_file(server.workshops_dir() / (id + ".json"))).value();
}

std::string id_of(const Json& document) { return text_or(find_key(document, "id")); }

// POST /api/workshops, expecting success; the reply.
Json create(const TestServer& server, const Json& body) {
  const RawResponse response = server.json("POST", "/api/workshops", body);
  EXPECT_EQ(response.status, 200) << response.body;
  return response.json();
}

TEST(CreateWorkshop, AnEmptyBodyInAnEmptyFolderMakesTheFirstNumberedWorkshop) {
  TestServer server;
  const Json reply = create(server, Json::object());
  const Json& workshop = reply["workshop"];
  EXPECT_EQ(workshop["title"], "设计思维工作坊 · 第 1 轮");
  EXPECT_EQ(workshop["teamName"], "");
  EXPECT_EQ(workshop["members"], "");
  EXPECT_EQ(to_compact_json(workshop["engine"]), R"({"model":"qwen3.5:4b","port":11434})");
  EXPECT_NE(workshop["updatedAt"], workshop["createdAt"]) << "stamped by the save";
  EXPECT_EQ(stored(server, id_of(workshop)), workshop);
  ASSERT_EQ(reply["workshops"].size(), 1u);
  EXPECT_EQ(reply["workshops"][0], Json({{"confirmedCount", 0},
                                         {"id", workshop["id"]},
                                         {"members", ""},
                                         {"reportConfirmed", false},
                                         {"teamName", ""},
                                         {"title", "设计思维工作坊 · 第 1 轮"},
                                         {"updatedAt", workshop["updatedAt"]}}));
}

TEST(CreateWorkshop, ChoosesTheTitleFromTitleThenTeamThenTheListedCount) {
  TestServer server;
  struct Case {
    Json body;
    const char* title;
    const char* team_name;
  };
  const Case cases[] = {
      {Json::object(), "设计思维工作坊 · 第 1 轮", ""},
      {{{"title", "  "}, {"teamName", " 蓝队 "}}, "蓝队 · 设计思维工作坊", "蓝队"},
      {{{"title", "\u3000原型课\u3000"}, {"teamName", "红队"}, {"members", " 甲，乙\n"}},
       "原型课",
       "红队"},
      {Json::array({1, 2}), "设计思维工作坊 · 第 4 轮", ""},  // not an object
      {{{"title", 5}, {"teamName", Json::array({"x"})}, {"id", "ws-mine"}},
       "设计思维工作坊 · 第 5 轮",
       ""},  // wrong types
  };
  for (const Case& c : cases) {
    const Json reply = create(server, c.body);
    EXPECT_EQ(reply["workshop"]["title"], c.title) << c.body;
    EXPECT_EQ(reply["workshop"]["teamName"], c.team_name) << c.body;
    EXPECT_NE(reply["workshop"]["id"], "ws-mine");
  }
  EXPECT_EQ(file_count(server.workshops_dir()), 5u);

  // Files that the list passes over are not counted.
  write_file(server.workshops_dir() / "broken.json", "{");
  write_file(server.workshops_dir() / "other.txt", "{}");
  EXPECT_EQ(create(server, Json::object())["workshop"]["title"], "设计思维工作坊 · 第 6 轮");
  const Json last = create(server, {{"members", "\t甲 乙 "}});
  EXPECT_EQ(last["workshop"]["members"], "甲 乙");
  EXPECT_EQ(last["workshops"].size(), 7u);
}

TEST(CreateWorkshop, StoresEngineSettingsOnlyOfTheRightKind) {
  TestServer server;
  struct Case {
    Json engine;
    const char* stored;
  };
  const Case cases[] = {
      {{{"port", -1}}, R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"port", 8080.0}}, R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"port", "8080"}}, R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"port", 65537}}, R"({"model":"qwen3.5:4b","port":65537})"},
      {{{"port", 0}, {"model", ""}}, R"({"model":"","port":0})"},
      {{{"model", " llama3 "}}, R"({"model":" llama3 ","port":11434})"},
      {{{"model", 3}, {"extra", true}}, R"({"model":"qwen3.5:4b","port":11434})"},
      {"not an object", R"({"model":"qwen3.5:4b","port":11434})"},
  };
  for (const Case& c : cases) {
    const Json reply = create(server, {{"engine", c.engine}});
    EXPECT_EQ(to_compact_json(reply["workshop"]["engine"]), c.stored) << c.engine;
    EXPECT_EQ(to_compact_json(stored(server, id_of(reply["workshop"]))["engine"]), c.stored);
  }
}

TEST(CreateWorkshop, AFailedSaveIsA500WithTheFileSystemsText) {
  TestServer server;
  fs::remove_all(server.workshops_dir());
  const RawResponse response = server.json("POST", "/api/workshops", Json::object());
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"j({"error":"No such file or directory (os error 2)"})j");
}

TEST(UpdateWorkshop, ChangesOnlyTheTextsAndEngineThatTheBodyGives) {
  TestServer server;
  const Json created =
      create(server, {{"title", "原题"}, {"teamName", "蓝队"}, {"members", "甲"}})["workshop"];
  const std::string id = id_of(created);
  const std::string target = "/api/workshops/" + id;

  struct Case {
    Json body;
    const char* title;
    const char* team_name;
    const char* members;
    const char* engine;
  };
  const Case cases[] = {
      {Json::object(), "原题", "蓝队", "甲", R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"title", " \u3000 "}, {"teamName", 5}, {"members", nullptr}},
       "原题",
       "蓝队",
       "甲",
       R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"title", " 新题 "}, {"teamName", ""}, {"members", " 乙、丙 "}},
       "新题",
       "",
       "乙、丙",
       R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"title", 42}}, "新题", "", "乙、丙", R"({"model":"qwen3.5:4b","port":11434})"},
      {{{"teamName", "  "}, {"members", "\n"}, {"engine", {{"port", 99999}, {"model", " m "}}}},
       "新题",
       "",
       "",
       R"({"model":" m ","port":99999})"},
      {{{"engine", {{"port", -5}, {"model", ""}}}, {"id", "ws-other"}, {"steps", "x"}},
       "新题",
       "",
       "",
       R"({"model":"","port":99999})"},
      {Json::array({{{"title", "ignored"}}}), "新题", "", "", R"({"model":"","port":99999})"},
  };
  std::string previous_stamp = text_or(find_key(created, "updatedAt"));
  for (const Case& c : cases) {
    const RawResponse response = server.json("PATCH", target, c.body);
    ASSERT_EQ(response.status, 200) << response.body;
    const Json reply = response.json();
    const Json& workshop = reply["workshop"];
    EXPECT_EQ(workshop["title"], c.title) << c.body;
    EXPECT_EQ(workshop["teamName"], c.team_name) << c.body;
    EXPECT_EQ(workshop["members"], c.members) << c.body;
    EXPECT_EQ(to_compact_json(workshop["engine"]), c.engine) << c.body;
    // Nothing else of the document changes; the stamp is renewed.
    for (const char* key : {"id", "createdAt", "steps", "artifacts", "report"}) {
      EXPECT_EQ(workshop[key], created[key]) << key;
    }
    EXPECT_GT(workshop["updatedAt"].get<std::string>(), previous_stamp);
    previous_stamp = workshop["updatedAt"].get<std::string>();
    EXPECT_EQ(stored(server, id), workshop);
    ASSERT_EQ(reply["workshops"].size(), 1u);
    EXPECT_EQ(reply["workshops"][0]["title"], c.title);
    EXPECT_EQ(reply["workshops"][0]["updatedAt"], workshop["updatedAt"]);
  }
  EXPECT_EQ(file_count(server.workshops_dir()), 1u);
  EXPECT_EQ(file_count(server.dir() / "output"), 0u) << "neither route writes a snapshot";
}

TEST(UpdateWorkshop, AnUnknownIdIs404AndCreatesNothing) {
  TestServer server;
  for (const char* target : {"/api/workshops/ws-none", "/api/workshops/%E4%B8%AD"}) {
    const RawResponse response = server.json("PATCH", target, {{"title", "x"}});
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, R"({"error":"未找到对应的工作坊"})");
  }
  EXPECT_EQ(file_count(server.workshops_dir()), 0u);
}

TEST(UpdateWorkshop, AFailedSaveIs500AndKeepsTheOldFile) {
  TestServer server;
  const std::string id = id_of(create(server, {{"title", "旧"}})["workshop"]);
  const std::string before = read_file(server.workshops_dir() / (id + ".json"));
  // A folder under the temporary name blocks the write.
  fs::create_directories(server.workshops_dir() / (id + ".json.tmp") / "x");
  const RawResponse response = server.json("PATCH", "/api/workshops/" + id, {{"title", "新"}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"j({"error":"File exists (os error 17)"})j");
  EXPECT_EQ(read_file(server.workshops_dir() / (id + ".json")), before);
}

TEST(WorkshopEndpoints, HandEditedOddFilesNeverBreakARequest) {
  TestServer server;
  const fs::path dir = server.workshops_dir();
  write_file(dir / "ws-array.json", "[1, 2]");
  write_file(dir / "ws-odd.json",
             R"({"id": "ws-odd", "steps": 5, "engine": 7, "report": "r", "updatedAt": "2020"})");
  write_file(dir / "ws-null-engine.json", R"({"id": "ws-null-engine", "engine": null})");

  EXPECT_EQ(server.request("GET", "/api/workshops/ws-array").body, R"({"workshop":[1,2]})");
  const RawResponse listed = server.request("GET", "/api/workshops");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.json()["workshops"].size(), 3u);

  // A document that is not an object has no id to be saved under.
  const RawResponse array_update =
      server.json("PATCH", "/api/workshops/ws-array", {{"title", "x"}});
  EXPECT_EQ(array_update.status, 500);
  EXPECT_EQ(array_update.body, R"({"error":"缺少工作坊编号"})");
  EXPECT_EQ(read_file(dir / "ws-array.json"), "[1, 2]");

  // An `engine` that is not an object is kept until a key is set in it.
  Json odd = server.json("PATCH", "/api/workshops/ws-odd", Json::object()).json()["workshop"];
  EXPECT_EQ(odd["engine"], 7);
  EXPECT_EQ(odd["steps"], 5);
  odd =
      server.json("PATCH", "/api/workshops/ws-odd", {{"engine", {{"port", 1}}}}).json()["workshop"];
  EXPECT_EQ(to_compact_json(odd["engine"]), R"({"port":1})");
  const Json null_engine =
      server.json("PATCH", "/api/workshops/ws-null-engine", {{"engine", {{"model", "m"}}}})
          .json()["workshop"];
  EXPECT_EQ(to_compact_json(null_engine["engine"]), R"({"model":"m"})");

  EXPECT_EQ(server.request("DELETE", "/api/workshops/ws-array").status, 200);
  EXPECT_FALSE(fs::exists(dir / "ws-array.json"));
}

TEST(WorkshopEndpoints, ANulByteAndWhatFollowsItMakeTheDocumentUnreadable) {
  TestServer server;
  using namespace std::string_literals;
  const std::string tail = "\0\xff\xfejunk"s;
  const std::string body = R"({"title":"nul"})" + tail;
  const RawResponse created =
      server.request("POST", "/api/workshops", body, {{"Content-Type", "application/json"}});
  EXPECT_EQ(created.status, 400);
  EXPECT_EQ(created.body, "Failed to parse the request body as JSON: " + parse_json(body).error());
  EXPECT_EQ(file_count(server.workshops_dir()), 0u);

  // The newest stamp: were the file read, it would be the current workshop.
  write_file(
      server.workshops_dir() / "ws-nul.json",
      R"({"id": "ws-nul", "title": "nul", "updatedAt": "2999-01-01T00:00:00+00:00"})" + tail);
  EXPECT_EQ(server.request("GET", "/api/workshops/ws-nul").status, 404);
  const Json listed = server.request("GET", "/api/workshops").json();
  ASSERT_EQ(listed["workshops"].size(), 1u) << "only the workshop made on the spot";
  EXPECT_NE(id_of(listed["workshops"][0]), "ws-nul");
  EXPECT_NE(id_of(listed["active"]), "ws-nul");
}

TEST(WorkshopEndpoints, AFifoInTheFolderIsPassedOverAtOnce) {
  TestServer server;
  ASSERT_EQ(::mkfifo((server.workshops_dir() / "ws-fifo.json").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server.request("GET", "/api/workshops/ws-fifo").status, 404);
  EXPECT_EQ(server.json("PATCH", "/api/workshops/ws-fifo", Json::object()).status, 404);
  const RawResponse listed = server.request("GET", "/api/workshops");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.json()["workshops"].size(), 1u) << "only the workshop made on the spot";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ListWorkshops, CreatesTheFirstWorkshopOnceAndThenOnlyReads) {
  TestServer server;
  const Json first = server.request("GET", "/api/workshops").json();
  const Json& active = first["active"];
  EXPECT_EQ(active["title"], "设计思维工作坊 · 第 1 轮");
  ASSERT_EQ(first["workshops"].size(), 1u);
  EXPECT_EQ(first["workshops"][0]["id"], active["id"]);
  const std::string bytes = read_file(server.workshops_dir() / (id_of(active) + ".json"));

  for (int i = 0; i < 3; ++i) {
    const RawResponse again = server.request("GET", "/api/workshops");
    EXPECT_EQ(again.json(), first);
  }
  EXPECT_EQ(file_count(server.workshops_dir()), 1u);
  EXPECT_EQ(read_file(server.workshops_dir() / (id_of(active) + ".json")), bytes);
}

TEST(ListWorkshops, TheNewestWorkshopIsActive) {
  TestServer server;
  const std::string older = id_of(create(server, {{"title", "旧"}})["workshop"]);
  const std::string newer = id_of(create(server, {{"title", "新"}})["workshop"]);
  Json listed = server.request("GET", "/api/workshops").json();
  EXPECT_EQ(id_of(listed["active"]), newer);
  EXPECT_EQ(listed["workshops"][1]["id"], older);

  // Updating the older one makes it the newest.
  ASSERT_EQ(server.json("PATCH", "/api/workshops/" + older, Json::object()).status, 200);
  listed = server.request("GET", "/api/workshops").json();
  EXPECT_EQ(id_of(listed["active"]), older);
  EXPECT_EQ(listed["active"], stored(server, older));
}

TEST(ListWorkshops, WithoutAUsableFolderAnswersAFreshUnsavedWorkshop) {
  TestServer server({.env = {{"ONDREL_DATA_DIR", "not-a-folder/workshops"}}});
  // A file where the folder's parent should be: it can be neither listed nor created.
  fs::remove_all(server.dir() / "not-a-folder");
  write_file(server.dir() / "not-a-folder", "");
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    const RawResponse response = server.request("GET", "/api/workshops");
    ASSERT_EQ(response.status, 200);
    const Json reply = response.json();
    EXPECT_EQ(reply["workshops"], Json::array());
    EXPECT_EQ(reply["active"]["title"], "设计思维工作坊 · 第 1 轮");
    ids.insert(id_of(reply["active"]));
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST(ListWorkshops, AnEmptyDataDirMeansTheCurrentFolder) {
  TestServer server({.env = {{"ONDREL_DATA_DIR", ""}}});
  const std::string id = id_of(create(server, {{"title", "此处"}})["workshop"]);
  EXPECT_TRUE(fs::is_regular_file(server.dir() / (id + ".json")));
  const Json listed = server.request("GET", "/api/workshops").json();
  EXPECT_EQ(id_of(listed["active"]), id);
  EXPECT_EQ(listed["workshops"].size(), 1u);
}

TEST(GetWorkshop, ReadsTheFileOfTheFilteredId) {
  TestServer server;
  const Json created = create(server, {{"title", "读"}})["workshop"];
  const std::string id = id_of(created);
  for (const std::string& target :
       {"/api/workshops/" + id, "/api/workshops/" + id + "%E4%B8%AD.", "/api/workshops/%2E" + id}) {
    const RawResponse response = server.request("GET", target);
    ASSERT_EQ(response.status, 200) << target;
    EXPECT_EQ(response.json(), Json({{"workshop", created}})) << target;
  }
  for (const char* target : {"/api/workshops/ws-none", "/api/workshops/%E4%B8%AD%2E"}) {
    const RawResponse response = server.request("GET", target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body, R"({"error":"未找到对应的工作坊"})");
  }
}

TEST(DeleteWorkshop, RemovesOnlyTheFileAndAnswersTheList) {
  TestServer server;
  const std::string kept = id_of(create(server, {{"title", "留"}})["workshop"]);
  const std::string gone = id_of(create(server, {{"title", "删"}})["workshop"]);
  fs::create_directories(server.dir() / "output" / gone);
  write_file(server.workshops_dir() / (gone + ".json.tmp"), "left over");

  const RawResponse response = server.request("DELETE", "/api/workshops/" + gone);
  ASSERT_EQ(response.status, 200);
  const Json reply = response.json();
  EXPECT_EQ(id_of(reply["active"]), kept);
  ASSERT_EQ(reply["workshops"].size(), 1u);
  EXPECT_EQ(reply["workshops"][0]["id"], kept);
  EXPECT_EQ(server.request("GET", "/api/workshops/" + gone).status, 404);
  EXPECT_TRUE(fs::is_directory(server.dir() / "output" / gone));
  EXPECT_TRUE(fs::exists(server.workshops_dir() / (gone + ".json.tmp")));

  // Unknown and unusable ids remove nothing and answer what the list answers.
  for (const char* target : {"/api/workshops/ws-none", "/api/workshops/%E4%B8%AD"}) {
    const RawResponse other = server.request("DELETE", target);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.json(), server.request("GET", "/api/workshops").json());
  }
  // A folder carrying a workshop file's name is not removed.
  fs::create_directory(server.workshops_dir() / "ws-folder.json");
  EXPECT_EQ(server.request("DELETE", "/api/workshops/ws-folder").status, 200);
  EXPECT_TRUE(fs::is_directory(server.workshops_dir() / "ws-folder.json"));
}

TEST(DeleteWorkshop, DeletingTheOnlyWorkshopMakesAFreshOne) {
  TestServer server;
  const std::string only = id_of(create(server, {{"title", "唯一"}})["workshop"]);
  const Json reply = server.request("DELETE", "/api/workshops/" + only).json();
  EXPECT_NE(id_of(reply["active"]), only);
  EXPECT_EQ(reply["active"]["title"], "设计思维工作坊 · 第 1 轮");
  ASSERT_EQ(reply["workshops"].size(), 1u);
  EXPECT_EQ(reply["workshops"][0]["id"], reply["active"]["id"]);
  EXPECT_EQ(stored(server, id_of(reply["active"])), reply["active"]);
}

TEST(UpdateWorkshop, ConcurrentUpdatesOfOneWorkshopLeaveOneWholeDocument) {
  const test::Deadline deadline(std::chrono::seconds(60));
  TestServer server;
  const std::string id =
      id_of(create(server, {{"members", std::string(200'000, 'm')}})["workshop"]);
  std::vector<std::thread> clients;
  std::set<std::string> titles;
  for (int c = 0; c < 8; ++c) {
    titles.insert("题" + std::to_string(c));
    clients.emplace_back([&, c] {
      for (int i = 0; i < 5; ++i) {
        const RawResponse response =
            server.json("PATCH", "/api/workshops/" + id, {{"title", "题" + std::to_string(c)}});
        EXPECT_EQ(response.status, 200) << response.body;
      }
    });
  }
  for (auto& client : clients) client.join();
  const Json final_document = stored(server, id);
  EXPECT_TRUE(titles.contains(final_document["title"].get<std::string>()));
  EXPECT_EQ(final_document["members"].get<std::string>().size(), 200'000u);
  EXPECT_EQ(file_count(server.workshops_dir()), 1u);
}

TEST(WorkshopFolder, TemporaryFilesOfSavesCutShortAreRemovedAtStartUpOnceStale) {
  TempFolder data("ondrel-stale-");
  const auto age_file = [&](const std::string& name, std::chrono::minutes age) {
    const fs::path file = data.path() / name;
    write_file(file, R"({"id": "half)");
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  };
  age_file("ws-killed.json.tmp", std::chrono::minutes(11));
  age_file("ws-saving.json.tmp", std::chrono::minutes(1));  // maybe another server's save
  age_file("ws-old.json", std::chrono::minutes(60));
  age_file("notes.tmp", std::chrono::minutes(60));
  ServerSetup setup;
  setup.env["ONDREL_DATA_DIR"] = data.path().string();
  const TestServer server(setup);
  EXPECT_EQ(folder_names(data.path()),
            (std::vector<std::string>{"notes.tmp", "ws-old.json", "ws-saving.json.tmp"}));
}

}  // namespace
}  // namespace ondrel::test
