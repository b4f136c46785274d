// Entering a step and saving a card, through the real server binary.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/workshop_document.hpp"
#include "support/server_fixture.hpp"
#include "support/stored_workshop.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;

// Used for the document's `id`, the stored file and the request path, which must agree for a load
// and a later save to meet the same workshop.
const std::string kId = "ws-steps01";
// Compared with the response byte for byte, so a change in key order or spacing fails the tests as
// well.
constexpr std::string_view kLocked =
    R"({"error":"前序步骤尚未确认，当前步骤已锁定。","unlocked":false})";

// Exercises the enter and artifact routes over HTTP against a running server, with the workshop
// file on disk as the shared state. A test writes the file itself, sends a request, and then
// compares status, body and the file afterwards. Refusals are checked by the file's exact bytes,
// which also catches a save that would merely rewrite the same content. This path around the
// server lets the tests plant documents that the routes would not produce.
class StepRoutes : public testing::Test {
 protected:
  static Json fresh_workshop() {
    Json document = new_workshop_document("步骤测试", "蓝队", "");
    document["id"] = kId;
    // A fixed old time makes a save visible: a route that stores the document replaces it.
    document["updatedAt"] = "2026-01-01T00:00:00+00:00";
    return document;
  }
  // Writes the workshop file directly and returns its bytes.
  std::string store(const Json& document) const { return workshop_.store(document); }
  std::string store_text(const std::string& text) const {
    write_file(file(), text);
    return text;
  }
  fs::path file() const { return workshop_.file(); }
  std::string file_bytes() const { return workshop_.bytes(); }
  Json stored() const { return workshop_.parsed(); }

  // The index goes into the path as decimal text, so the largest 64-bit value can be sent
  // unchanged.
  RawResponse enter(std::uint64_t idx, const std::string& id = kId) const {
    return server.request("POST",
                          "/api/workshops/" + id + "/steps/" + std::to_string(idx) + "/enter");
  }
  RawResponse save_card(std::uint64_t slot, const Json& body, const std::string& id = kId) const {
    return server.json("PUT", "/api/workshops/" + id + "/artifacts/" + std::to_string(slot), body);
  }

  // Must stay above `workshop_`: members are built in the order of their declaration, and that one
  // is constructed from the server.
  TestServer server;
  StoredWorkshop workshop_{server, kId};
};

// ---- entering a step

TEST_F(StepRoutes, EnteringStepZeroSavesAndStepOneStaysLocked) {
  store(fresh_workshop());
  const RawResponse entered = enter(0);
  ASSERT_EQ(entered.status, 200) << entered.body;
  const Json saved = stored();
  EXPECT_NE(saved["updatedAt"], "2026-01-01T00:00:00+00:00");  // saved although nothing changed
  // The answer must carry the very document that was written, new time included, and not the state
  // from before the save.
  EXPECT_EQ(entered.body, R"({"unlocked":true,"workshop":)" + to_compact_json(saved) + "}");

  // Taken after the first request, since that one has already changed the file.
  const std::string before = file_bytes();
  const RawResponse locked = enter(1);
  EXPECT_EQ(locked.status, 403);
  EXPECT_EQ(locked.body, kLocked);
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(StepRoutes, TheGateOpensStepByStep) {
  constexpr std::uint64_t kLargest = 18446744073709551615ull;
  Json document = fresh_workshop();
  struct Case {
    std::size_t confirmed;  // steps 0 to confirmed-1 are confirmed
    std::uint64_t idx;
    int status;
  };
  // Index 6 opens with nothing confirmed. Any of the larger indexes here needs all six steps: 7 is
  // locked with five confirmed and open with six, and so is the largest value, which would go
  // wrong if the index were narrowed or increased past its range.
  const Case cases[] = {
      {0, 6, 200}, {0, 2, 403},        {2, 2, 200}, {2, 3, 403},        {5, 5, 200},
      {5, 7, 403}, {5, kLargest, 403}, {6, 7, 200}, {6, kLargest, 200}, {6, 6, 200},
  };
  for (const Case& c : cases) {
    // The same document serves every case, so all six flags are written each time, including those
    // that must become false again.
    for (std::size_t j = 0; j < 6; ++j) document["steps"][j]["confirmed"] = j < c.confirmed;
    const std::string before = store(document);
    const RawResponse reply = enter(c.idx);
    EXPECT_EQ(reply.status, c.status) << c.confirmed << " confirmed, step " << c.idx;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, kLocked);
      EXPECT_EQ(file_bytes(), before);
    } else {
      EXPECT_EQ(reply.json()["unlocked"], true);
    }
  }
  // Only the boolean true confirms.
  document["steps"][0]["confirmed"] = "true";
  store(document);
  EXPECT_EQ(enter(1).status, 403);
}

TEST_F(StepRoutes, EnteringStepTwoCarriesTheConfirmedProblemFields) {
  Json document = fresh_workshop();
  document["steps"][0]["confirmed"] = true;
  document["steps"][1]["confirmed"] = true;
  // 目标用户 is absent in step 2 and gets copied. 具体场景 exists there as an empty text and stays empty:
  // presence decides, not content.
  document["steps"][0]["fields"] = {{"目标用户", "夜班护士"}, {"具体场景", " 交接班 "}};
  document["steps"][2]["fields"] = {{"具体场景", ""}};
  store(document);
  const RawResponse reply = enter(2);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json expected = {{"目标用户", "夜班护士"}, {"具体场景", ""}};
  EXPECT_EQ(reply.json()["workshop"]["steps"][2]["fields"], expected);
  EXPECT_EQ(stored()["steps"][2]["fields"], expected);
}

TEST_F(StepRoutes, AStepThatAHandEditedFileLacksIsEnteredAndSaved) {
  Json short_steps = fresh_workshop();
  short_steps["steps"] = Json::array({Json{{"confirmed", true}}});
  Json text_step = fresh_workshop();
  text_step["steps"][0]["confirmed"] = true;
  text_step["steps"][1] = "第二步";
  Json no_persona = fresh_workshop();
  no_persona["steps"][0]["confirmed"] = true;
  no_persona["steps"][1]["confirmed"] = true;
  no_persona["steps"][2] = nullptr;
  for (const auto& [document, idx] :
       {std::pair{short_steps, 1}, std::pair{text_step, 1}, std::pair{no_persona, 2}}) {
    store(document);
    const RawResponse reply = enter(idx);
    ASSERT_EQ(reply.status, 200) << document << reply.body;
    EXPECT_EQ(reply.json()["unlocked"], true);
    // Nothing to carry into: saved as it was, with the new stamp.
    Json saved = stored();
    EXPECT_NE(saved["updatedAt"], document["updatedAt"]);
    saved["updatedAt"] = document["updatedAt"];
    EXPECT_EQ(saved, document);
    EXPECT_EQ(reply.json()["workshop"], stored());
  }
  // A document that is not an object still cannot be saved.
  for (const std::uint64_t idx : {0, 6}) {
    const std::string before = store(Json::array({1}));
    const RawResponse reply = enter(idx);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"缺少工作坊编号"})");
    EXPECT_EQ(file_bytes(), before);
  }
}

// ---- saving a card

TEST_F(StepRoutes, SavingACardWithdrawsItsStepAndInvalidatesTheLaterOnes) {
  Json document = fresh_workshop();
  for (Json& step : document["steps"]) step["confirmed"] = true;
  document["report"]["confirmed"] = true;
  // Gives step 3 some work of its own, and the saved card in slot 8 does the same for step 5.
  // Steps 2 and 4 stay empty, so they must lose their confirmation without being marked for
  // review.
  document["steps"][3]["notes"].push_back({{"value", "点子"}});
  document["artifacts"]["saved"][8] = "<section>反馈</section>";
  document["steps"][1]["ready"] = true;
  store(document);

  // The outer blanks and the line break must survive in both lists: the card is stored as sent,
  // without trimming.
  const std::string html = "  <section>访谈提纲</section>\n";
  const RawResponse reply = save_card(2, {{"html", html}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json saved = stored();
  EXPECT_EQ(reply.body, R"({"ownerStep":1,"workshop":)" + to_compact_json(saved) + "}");
  EXPECT_EQ(saved["artifacts"]["drafts"][2], html);
  EXPECT_EQ(saved["artifacts"]["saved"][2], html);
  EXPECT_EQ(saved["steps"][0]["confirmed"], true);
  for (std::size_t j = 1; j < 6; ++j) {
    EXPECT_EQ(saved["steps"][j]["confirmed"], false) << j;
    EXPECT_EQ(saved["steps"][j]["needsReview"], j == 3 || j == 5) << j;
  }
  // Saving a card withdraws the confirmation of its step but not the progress within it.
  EXPECT_EQ(saved["steps"][1]["ready"], true);
  EXPECT_EQ(saved["steps"][1]["needsReview"], false);  // the card's own step is not marked
  EXPECT_EQ(saved["report"]["confirmed"], false);
}

TEST_F(StepRoutes, EachSlotBelongsToItsStep) {
  // Indexed by slot, with the owning step as the value: slots 3 and 4 belong to step 2. Saving
  // slot 5 therefore leaves steps 0 to 2 confirmed and withdraws 3 to 5.
  constexpr int kOwners[] = {0, 1, 1, 2, 2, 3, 4, 5, 5, 5};
  for (std::uint64_t slot = 0; slot < 10; ++slot) {
    // Each save withdraws confirmations, so every slot needs a document with all of them set
    // again.
    Json document = fresh_workshop();
    for (Json& step : document["steps"]) step["confirmed"] = true;
    store(document);
    const RawResponse reply = save_card(slot, {{"html", "<p>卡片</p>"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const int owner = kOwners[slot];
    EXPECT_EQ(reply.json()["ownerStep"], owner) << slot;
    const Json saved = stored();
    for (int j = 0; j < 6; ++j) EXPECT_EQ(saved["steps"][j]["confirmed"], j < owner) << slot;
  }
}

TEST_F(StepRoutes, ASlotAboveNineChangesNothingButIsSaved) {
  for (const std::uint64_t slot : {10ull, 18446744073709551615ull}) {
    Json document = fresh_workshop();
    for (Json& step : document["steps"]) step["confirmed"] = true;
    document["report"]["confirmed"] = true;
    store(document);
    const RawResponse reply = save_card(slot, {{"html", "<p/>"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["ownerStep"], -1);
    Json saved = stored();
    EXPECT_NE(saved["updatedAt"], document["updatedAt"]);
    // The time is the one permitted difference. Once it is put back, comparing the whole documents
    // proves that no card, step or report flag was touched.
    saved["updatedAt"] = document["updatedAt"];
    EXPECT_EQ(saved, document) << slot;
  }
}

TEST_F(StepRoutes, AnHtmlThatIsNotTextStoresTheEmptyText) {
  // No `html` at all, a number in its place, and a body that is not an object. The slot must end
  // as an empty text, not as null, which would read as never saved.
  for (const Json& body : {Json::object(), Json{{"html", 42}}, Json::array({"<p/>"})}) {
    store(fresh_workshop());
    ASSERT_EQ(save_card(5, body).status, 200) << body;
    const Json saved = stored();
    EXPECT_EQ(saved["artifacts"]["drafts"][5], "") << body;
    EXPECT_EQ(saved["artifacts"]["saved"][5], "") << body;
  }
}

TEST_F(StepRoutes, CardStorageThatAHandEditedFileBrokeIsRefusedUntouched) {
  Json drafts_null = fresh_workshop();
  drafts_null["artifacts"]["drafts"] = nullptr;
  Json saved_short = fresh_workshop();
  saved_short["artifacts"]["saved"] = Json::array({nullptr, nullptr});
  Json no_artifacts = fresh_workshop();
  no_artifacts.erase("artifacts");
  Json owner_missing = fresh_workshop();
  // The later entry is erased first, because removing index 4 would shift the last one down and
  // leave no index 5.
  owner_missing["steps"].erase(5);
  owner_missing["steps"].erase(4);  // slot 6 belongs to step 4
  Json owner_not_object = fresh_workshop();
  owner_not_object["steps"][4] = nullptr;
  // The checks cover the lists and the owning step before anything is written. A document with a
  // sound draft list but a short saved list must not end up half updated.
  for (const Json& document :
       {drafts_null, saved_short, no_artifacts, owner_missing, owner_not_object, Json::array()}) {
    const std::string before = store(document);
    const RawResponse reply = save_card(6, {{"html", "<p/>"}});
    EXPECT_EQ(reply.status, 500) << document;
    EXPECT_EQ(reply.body, R"({"error":"卡片存储结构无效"})");
    EXPECT_EQ(file_bytes(), before);
  }
  // A slot above 9 writes no slot, so the broken lists do not matter.
  store(drafts_null);
  EXPECT_EQ(save_card(12, {{"html", "<p/>"}}).status, 200);
}

// ---- failures shared by the two routes

TEST_F(StepRoutes, AMissingWorkshopAndAFailedSaveAreReported) {
  // An unknown, a percent-encoded and a dotted id give the same answer as each other, and the card
  // requests have no `html` either: the workshop is looked up before the body matters.
  for (const RawResponse& reply : {enter(0, "ws-missing"), save_card(1, {}, "ws-missing"),
                                   enter(0, "%E4%B8%AD"), save_card(1, {}, "..")}) {
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"未找到工作坊"})");
  }
  // Loaded by its file name, but without the `id` a save needs.
  Json document = fresh_workshop();
  // The load goes by file name and succeeds, so both routes do their work in memory before the
  // save fails. The file must then still hold its old bytes.
  document.erase("id");
  const std::string before = store(document);
  for (const RawResponse& reply : {enter(0), save_card(1, {{"html", "<p/>"}})}) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"缺少工作坊编号"})");
  }
  EXPECT_EQ(file_bytes(), before);
  // A failed save must not leave an output folder for the workshop behind.
  EXPECT_FALSE(fs::exists(server.dir() / "output" / kId));
}

}  // namespace
}  // namespace ondrel::test
