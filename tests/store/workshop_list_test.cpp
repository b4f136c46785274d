/*
 * Covers the list of workshops: how one document is reduced to a summary, which files of the
 * folder are taken, how the summaries are sorted, and that a list reflects the files as they are
 * at that moment. The store remembers summaries from its own saves and from earlier lists, so many
 * tests list once, change a file behind the store's back and list again. The edits keep the file's
 * length, since a size check alone would miss them. Files are written both through save_workshop
 * and by hand, because the two become known to the store in different ways.
 */
#include "store/workshop_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/file_io.hpp"
#include "base/folder_watch.hpp"
#include "store/summary_cache.hpp"
#include "store/workshop_store.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

// Keeps the order of the summaries, so comparing the ids checks the sorting too.
std::vector<std::string> ids_of(const std::vector<Json>& summaries) {
  std::vector<std::string> ids;
  for (const Json& summary : summaries) ids.push_back(text_or(find_key(summary, "id")));
  return ids;
}

// A member of the wrong type counts as missing and gets its default, and a document that is no
// object gives a summary made of defaults alone.
TEST(WorkshopSummary, TakesSevenKeysWithTheirDefaults) {
  const Json defaults = parse_json(R"({"confirmedCount": 0, "id": "", "members": "",
      "reportConfirmed": false, "teamName": "", "title": "未命名工作坊", "updatedAt": ""})")
                            .value();
  struct Case {
    const char* document;
    const char* differs;  // the keys of the summary that are not at their default
  };
  // An empty title is kept, while a title that is no text becomes the default one. createdAt
  // stands in when updatedAt is no text. In the long steps array only the JSON value true counts:
  // entries 1, 3 and 7 do, but "true", 1, a bare true and false do not, which gives 3.
  const Case cases[] = {
      {R"({"id": "ws-1", "title": "T", "teamName": "队", "members": " 甲 ", "updatedAt": "U", "x": 1,
           "createdAt": "C", "steps": [{"confirmed": true}], "report": {"confirmed": true}})",
       R"({"confirmedCount": 1, "id": "ws-1", "members": " 甲 ", "reportConfirmed": true,
           "teamName": "队", "title": "T", "updatedAt": "U"})"},
      {"[]", "{}"},
      {"null", "{}"},
      {"\"text\"", "{}"},
      {R"({"title": "", "id": 5, "teamName": ["x"]})", R"({"title": ""})"},
      {R"({"title": 7, "updatedAt": null, "createdAt": "C"})", "{}"},
      {R"({"createdAt": "C", "report": {"confirmed": "true"}, "steps": [{"confirmed": true},
           {"confirmed": "true"}, {"confirmed": true}, {"confirmed": 1}, true,
           {"confirmed": false}, {"confirmed": true}]})",
       R"({"confirmedCount": 3, "updatedAt": "C"})"},
      {R"({"steps": {"0": {"confirmed": true}}, "report": [], "createdAt": 9})", "{}"},
  };
  for (const Case& c : cases) {
    Json expected = defaults;
    // Overwrites just the keys that the case names, so the remaining ones are checked against
    // their defaults.
    expected.update(parse_json(c.differs).value());
    const Json summary = workshop_summary(parse_json(c.document).value());
    EXPECT_EQ(summary, expected) << c.document;
    // Unsigned and signed zero compare equal; the written form must match too.
    EXPECT_EQ(to_compact_json(summary), to_compact_json(expected)) << c.document;
  }
}

TEST(ListWorkshopSummaries, IsEmptyForAMissingOrEmptyFolder) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  EXPECT_TRUE(list_workshop_summaries(store).empty());
  WorkshopStore missing(folder.path() / "missing", folder.path());
  EXPECT_TRUE(list_workshop_summaries(missing).empty());
  // A regular file where the folder should be gives an empty list as well, not an error.
  write_file(folder.path() / "file", "{}");
  WorkshopStore file(folder.path() / "file", folder.path());
  EXPECT_TRUE(list_workshop_summaries(file).empty());
}

// Each unwanted entry must be skipped without spoiling the list: the two good files still come
// out.
TEST(ListWorkshopSummaries, ReadsOnlyParsableJsonFiles) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  write_file(dir / "a.json", R"({"id": "a", "updatedAt": "2025-01-01T00:00:00+00:00"})");
  write_file(dir / "z.json", R"({"id": "z", "updatedAt": "2025-01-02T00:00:00+00:00"})");
  // Wrong extensions, a folder, a FIFO and files that are not one JSON value.
  for (const char* name : {"b.JSON", "c.json.tmp", ".json", "d.txt", "e.json.bak", "json"}) {
    write_file(dir / name, R"({"id": "wrong"})");
  }
  fs::create_directory(dir / "f.json");
  // Opening a FIFO for reading normally waits for a writer, so a list that opened this one without
  // care would hang.
  ASSERT_EQ(::mkfifo((dir / "g.json").c_str(), 0600), 0);
  // The byte E9 is é in Latin-1 but is not valid UTF-8 when a quote follows it.
  write_file(dir / "latin1.json", "{\"id\": \"caf\xE9\"}");
  write_file(dir / "syntax.json", R"({"id": )");
  write_file(dir / "after.json", R"({"id": "after"} [])");
  write_file(dir / "bom.json", "\xEF\xBB\xBF{\"id\": \"bom\"}");
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling.json").c_str()), 0);

  // The newer stamp puts z before a, so the result cannot come from sorting by file name.
  EXPECT_EQ(ids_of(list_workshop_summaries(store)), (std::vector<std::string>{"z", "a"}));
}

// Depth is counted in containers. The outer object, the steps array and the step object make 3, so
// 125 arrays in the note reach 128 and are refused, while 124 reach 127 and pass.
TEST(ListWorkshopSummaries, ReadsTheSummaryButParsesTheWholeFile) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  // The note's arrays reach the deepest level allowed, 127, or one beyond.
  const auto note = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Faults in members the summary never reads still keep the file out.
  write_file(dir / "deep.json", R"({"id": "deep", "steps": [{"notes": )" + note(125) + "}]}");
  // The literal is split because a raw string would keep \xE9 as four characters; the ordinary
  // part turns it into the single byte.
  write_file(dir / "utf8.json", R"({"id": "utf8", "steps": [{"notes": ["caf)"
                                "\xE9\"]}]})");
  write_file(dir / "surrogate.json", R"({"id": "surrogate", "photo": "\ud800"})");
  // JSON allows no leading zero, so 01 is a syntax error.
  write_file(dir / "number.json", R"({"id": "number", "steps": [{"size": 01}]})");
  // At the limit, and a repeated member: the last one counts, as in the tree.
  write_file(dir / "limit.json", R"({"id": "limit", "steps": [{"notes": )" + note(124) +
                                     R"(}], "steps": [{"confirmed": true}, {"confirmed": true}],
                                     "report": {"confirmed": true, "confirmed": false}})");

  const std::vector<Json> summaries = list_workshop_summaries(store);
  ASSERT_EQ(ids_of(summaries), std::vector<std::string>{"limit"});
  // The second steps member has two confirmed entries and replaces the first, which held the deep
  // note. The same rule makes the report's later false win.
  EXPECT_EQ(summaries[0]["confirmedCount"], 2);
  EXPECT_EQ(summaries[0]["reportConfirmed"], false);
}

// The empty array has neither an id nor a date, so it comes last with an empty id. The file
// without updatedAt is placed by its createdAt, between the other two.
TEST(ListWorkshopSummaries, PutsTheNewestFirstAndTheUndatedLast) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  write_file(dir / "empty-array.json", "[]");
  write_file(dir / "old.json", R"({"id": "old", "updatedAt": "2024-05-01T08:00:00+00:00"})");
  write_file(dir / "created.json",
             R"({"id": "created", "createdAt": "2024-06-01T08:00:00+00:00"})");
  write_file(dir / "new.json", R"({"id": "new", "updatedAt": "2024-07-01T08:00:00.5+00:00"})");
  EXPECT_EQ(ids_of(list_workshop_summaries(store)),
            (std::vector<std::string>{"new", "created", "old", ""}));
}

// In byte order "." (2E) is greater than "+" (2B), so 10:00:01.250 sorts ahead of 10:00:01 in a
// newest-first list. The first byte of é, C3, is greater than "+" only when bytes are compared as
// unsigned. A value that is missing or no text ranks as empty, and these three keep their given
// order.
TEST(SortByUpdatedAt, ComparesTheTextsByteByByteAndKeepsTiesInOrder) {
  auto summary = [](const char* id, const Json& updated_at) {
    return Json{{"id", id}, {"updatedAt", updated_at}};
  };
  std::vector<Json> summaries = {
      summary("tie-1", "2025-03-01T10:00:00+00:00"),
      summary("empty", ""),
      summary("whole-second", "2025-03-01T10:00:01+00:00"),
      summary("not-text", 5),
      summary("tie-2", "2025-03-01T10:00:00+00:00"),
      summary("fraction", "2025-03-01T10:00:01.250+00:00"),
      // 09:30 UTC, earlier than tie-1 as an instant, but later as text.
      summary("offset", "2025-03-01T17:30:00+08:00"),
      summary("tie-3", "2025-03-01T10:00:00+00:00"),
      summary("non-ascii", "2025-03-01T10:00:00\u00e9"),
      Json{{"id", "missing"}},
  };
  sort_by_updated_at(summaries);
  EXPECT_EQ(ids_of(summaries),
            (std::vector<std::string>{"offset", "fraction", "whole-second", "non-ascii", "tie-1",
                                      "tie-2", "tie-3", "empty", "not-text", "missing"}));
}

// Goes through the ways a file known from a save can change: an edit in place, a new save, a
// replacement by rename and a removal. The list is read after each one, with no wait in between.
TEST(ListWorkshopSummaries, ShowsEveryChangeOfAFileSavedByTheServer) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  Json document = {{"id", "ws-edit"}, {"title", "old"}};
  ASSERT_TRUE(save_workshop(store, document).ok());
  ASSERT_EQ(list_workshop_summaries(store).at(0)["title"], "old");

  // A hand edit in place, of the same length, right after the save.
  std::string bytes = test::read_file(dir / "ws-edit.json");
  // Five bytes replace five, so the size stays the same and cannot reveal the edit.
  bytes.replace(bytes.find("\"old\""), 5, "\"new\"");
  write_file(dir / "ws-edit.json", bytes);
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "new");

  // Saved again, then replaced by hand with a copy of another file.
  ASSERT_TRUE(save_workshop(store, document).ok());
  // The document in memory still has the old title, so saving it undoes the hand edit.
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "old");
  // Without the .json ending this file is not listed itself; the rename then puts it in place of
  // the saved one in a single step.
  write_file(dir / "other", R"({"id": "ws-edit", "title": "copy"})");
  fs::rename(dir / "other", dir / "ws-edit.json");
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "copy");

  fs::remove(dir / "ws-edit.json");
  EXPECT_TRUE(list_workshop_summaries(store).empty());
}

// Replaces the three letters after `"title": "` in the file, in place.
void retitle_in_place(const fs::path& file, const char* title) {
  std::string bytes = test::read_file(file);
  // 10 is the length of the marker `"title": "`, so the three bytes after it are replaced and the
  // file keeps its size. The file must contain the marker in this spelling, with the blank after
  // the colon.
  bytes.replace(bytes.find("\"title\": \"") + 10, 3, title);
  write_file(file, bytes);
}

// The same demand as for saved files, but here the store knows the file just from reading it for a
// list.
TEST(ListWorkshopSummaries, ShowsEveryChangeOfAFilePlacedByHand) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  const fs::path file = dir / "ws-hand.json";
  write_file(file, R"({"id": "ws-hand", "title": "one"})");
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "one");

  // Each change comes after a list that knew the file: at once, within the
  // file system's clock tick, and after a pause longer than a tick.
  for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
    for (const char* title : {"two", "six", "ten"}) {
      std::this_thread::sleep_for(pause);
      // Makes the current content known to the store, so that the following edit is one it has to
      // notice.
      EXPECT_EQ(list_workshop_summaries(store).size(), 1u);
      retitle_in_place(file, title);
      EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], title);
    }
  }
  // A known file that no longer parses must leave the list, not linger with its last good summary;
  // it returns once its content is valid again.
  write_file(file, "not json");
  EXPECT_TRUE(list_workshop_summaries(store).empty());
  write_file(file, R"({"id": "ws-hand", "title": "one"})");
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "one");
}

// Events of the watched folder alone cannot prove a file unchanged. These files have to be checked
// in some other way on every list.
TEST(ListWorkshopSummaries, ShowsChangesMadeOutsideTheFolder) {
  TempFolder folder;
  TempFolder elsewhere;
  const fs::path dir = folder.path() / "workshops";
  fs::create_directory(dir);
  WorkshopStore store(dir, dir);
  // A workshop with a second name outside the folder, and a link to a file
  // outside it: changes through those names raise no event in the folder.
  Json linked = {{"id", "ws-linked"}, {"title", "one"}};
  // This workshop is known from a save and the link's target from a read, so both ways of knowing
  // a file are covered.
  ASSERT_TRUE(save_workshop(store, linked).ok());
  fs::create_hard_link(dir / "ws-linked.json", elsewhere.path() / "second-name");
  write_file(elsewhere.path() / "target", R"({"id": "ws-target", "title": "one"})");
  fs::create_symlink(elsewhere.path() / "target", dir / "ws-target.json");

  for (const char* title : {"two", "six"}) {
    // Lists before the edits, so that both old titles are known when the files change.
    ASSERT_EQ(list_workshop_summaries(store).size(), 2u);
    retitle_in_place(elsewhere.path() / "second-name", title);
    retitle_in_place(elsewhere.path() / "target", title);
    const std::vector<Json> summaries = list_workshop_summaries(store);
    ASSERT_EQ(summaries.size(), 2u);
    // Both files get the same title in each round, so their order does not matter here; the id is
    // printed to tell which one was stale.
    EXPECT_EQ(summaries[0]["title"], title) << summaries[0]["id"];
    EXPECT_EQ(summaries[1]["title"], title) << summaries[1]["id"];
  }
}

// Checks the reuse itself, which the other tests cannot see: a list that read every file again
// would pass them all.
TEST(ListWorkshopSummaries, TakesItsOwnSavesWithoutReadingThemAgain) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  Json document = {{"id", "ws-own"}, {"title", "old"}};
  ASSERT_TRUE(save_workshop(store, document).ok());
  const fs::path file = dir / "ws-own.json";
  // Tells whether the store holds a summary that it would use for the file in its present state,
  // judged by the file's stamp and the number of its last event. A null pointer means that the
  // file must be read.
  const auto known_without_a_read = [&] {
    // Must come first: it takes in pending events, so that last_event() below reflects an edit
    // made just before the call.
    store.watch().catch_up();
    return store.summaries().find_trusted(file.native(), stamp_regular_file(file).value(),
                                          store.watch().last_event("ws-own.json").number) !=
           nullptr;
  };
  // No list has been taken yet, so the summary can only come from the save.
  EXPECT_TRUE(known_without_a_read());
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "old");
  EXPECT_TRUE(known_without_a_read());
  // An edit by hand ends that until a list has read the file again.
  retitle_in_place(file, "new");
  EXPECT_FALSE(known_without_a_read());
  EXPECT_EQ(list_workshop_summaries(store).at(0)["title"], "new");
  // The list above had to read the edited file, and what it read now serves the next list.
  EXPECT_TRUE(known_without_a_read());
}

}  // namespace
}  // namespace ondrel
