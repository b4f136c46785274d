// The frame of the workshop-changing routes: load, check, change, save,
// snapshot and the reply's members in sorted order.

#include "app/workshop_route.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "store/workshop_store.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

class WorkshopRouteFrame : public ::testing::Test {
 protected:
  WorkshopRouteFrame() {
    fs::create_directories(workshops());
    state.store = std::make_shared<WorkshopStore>(workshops(), folder.path() / "output");
  }

  fs::path workshops() const { return folder.path() / "workshops"; }
  fs::path file(std::string_view id = "ws-1") const {
    return workshops() / (std::string(id) + ".json");
  }
  std::string store_raw(std::string_view bytes, std::string_view id = "ws-1") {
    write_file(file(id), bytes);
    return read_file(file(id));
  }
  Json stored(std::string_view id = "ws-1") const {
    Result<Json> parsed = parse_json(read_file(file(id)));
    return parsed.ok() ? *parsed : Json();
  }

  TempFolder folder;
  AppState state;
};

TEST_F(WorkshopRouteFrame, RepliesTheSavedDocumentAmongTheMembersInSortedOrder) {
  store_raw(R"({"id": "ws-1", "title": "旧"})");
  WorkshopRoute route{.not_found = "没有"};
  route.change = [](Json& document, Json& members) -> Refusal {
    document["title"] = "新";
    members["zeta"] = 1;
    members["aiPowered"] = true;
    members["workshopsCount"] = 2;  // sorts after "workshop"
    return std::nullopt;
  };
  const Reply reply = run_workshop_route(state, "ws-1", route);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const Json saved = stored();
  EXPECT_EQ(saved["title"], "新");
  ASSERT_TRUE(saved["updatedAt"].is_string());
  EXPECT_EQ(reply.body, R"({"aiPowered":true,"workshop":)" + to_compact_json(saved) +
                            R"(,"workshopsCount":2,"zeta":1})");
  EXPECT_FALSE(fs::exists(folder.path() / "output"));  // no snapshot unless asked
}

TEST_F(WorkshopRouteFrame, MembersAfterTheSaveSeeTheSnapshotFolder) {
  store_raw(R"({"id": "ws-1"})");
  WorkshopRoute route{.not_found = "没有", .snapshot = true};
  route.after_save = [](const SavedWorkshop& saved, Json& members) {
    members["folder"] = saved.snapshot_folder.filename().string();
    members["stamped"] = saved.document.contains("updatedAt");
  };
  const Reply reply = run_workshop_route(state, "ws-1", route);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"folder":"ws-1","stamped":true,"workshop":)" + to_compact_json(stored()) + "}");
  EXPECT_EQ(
      parse_json(read_file(folder.path() / "output" / "ws-1" / "workshop-snapshot.json")).value(),
      stored());
}

TEST_F(WorkshopRouteFrame, RefusalsAndFailuresSaveNothing) {
  const std::string before = store_raw(R"({"id": "ws-1", "n": 1})");
  int changes = 0;
  const auto counting_change = [&](Json& document, Json&) -> Refusal {
    ++changes;
    document["n"] = 2;
    return std::nullopt;
  };

  WorkshopRoute missing{.not_found = "没有这个"};
  missing.change = counting_change;
  Reply reply = run_workshop_route(state, "ws-none", missing);
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.body, R"({"error":"没有这个"})");

  WorkshopRoute checked{.not_found = "没有", .snapshot = true};
  checked.check = [](const Json&) -> Refusal { return api_error(403, "关着"); };
  checked.change = counting_change;
  reply = run_workshop_route(state, "ws-1", checked);
  EXPECT_EQ(reply.status, 403u);
  EXPECT_EQ(changes, 0);

  WorkshopRoute refusing{.not_found = "没有", .snapshot = true};
  refusing.change = [](Json& document, Json&) -> Refusal {
    document["n"] = 3;  // changed on the way to the error, never stored
    return api_error(400, "不行");
  };
  reply = run_workshop_route(state, "ws-1", refusing);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"不行"})");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_FALSE(fs::exists(folder.path() / "output"));
}

TEST_F(WorkshopRouteFrame, ADocumentThatIsNotAnObjectIsNeverChangedAndFailsToSave) {
  const std::string before = store_raw("[1, 2]");
  int changes = 0;
  WorkshopRoute route{.not_found = "没有", .snapshot = true};
  route.change = [&](Json&, Json&) -> Refusal {
    ++changes;
    return std::nullopt;
  };
  const Reply reply = run_workshop_route(state, "ws-1", route);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, R"({"error":"缺少工作坊编号"})");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_FALSE(fs::exists(folder.path() / "output"));
}

}  // namespace
}  // namespace ondrel::test
