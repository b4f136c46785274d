/*
 * Exercises the files behind a workshop: forming a name from an id, saving, loading as a value or
 * as compact text, picking an unused id, exporting a snapshot and finding the active workshop. A
 * save stamps the document, forms the file name, writes a temporary file beside the target and
 * renames it into place, so a reader finds the old or the new document but no half of one. Each
 * test works in temporary folders of its own. Several put obstacles in the way, such as links,
 * FIFOs, folders and missing directories, or run many threads at once. Compact text taken straight
 * from a file is checked against parsing and writing the same content.
 */
#include "store/workshop_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "store/workshop_list.hpp"
#include "support/deadline.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::folder_names;
using test::read_file;
using test::TempFolder;
using test::write_file;

// The id is filtered rather than rejected, so different ids can lead to the same file.
TEST(WorkshopFilePath, KeepsOnlyLettersDigitsDashAndUnderscore) {
  const fs::path dir = "/data/ws";
  struct Case {
    const char* id;
    const char* file;
  };
  // Dots and slashes are dropped, which keeps the result inside the folder: "../../etc/passwd"
  // leaves "etcpasswd". A letter outside ASCII, such as 中, is dropped too.
  const Case cases[] = {
      {"ws-1a2b3c4d", "/data/ws/ws-1a2b3c4d.json"},
      {"ws-1a2b/3c.4d中", "/data/ws/ws-1a2b3c4d.json"},
      {"../../etc/passwd", "/data/ws/etcpasswd.json"},
      {"A_z-9", "/data/ws/A_z-9.json"},
  };
  for (const Case& c : cases) {
    const auto path = workshop_file_path(dir, c.id);
    ASSERT_TRUE(path.ok()) << c.id;
    EXPECT_EQ(*path, fs::path(c.file)) << c.id;
  }
  // When nothing is left after filtering there is no name to form. That is an error, not a file
  // called ".json".
  for (const char* id : {"", "/.中", "..", "\\:"}) {
    const auto path = workshop_file_path(dir, id);
    ASSERT_FALSE(path.ok()) << id;
    EXPECT_EQ(path.error(), "无效的工作坊编号");
  }
}

TEST(SaveWorkshop, WritesThePrettyFormAndStampsUpdatedAt) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  Json document = parse_json(R"({"id": "ws-bytes", "text": "一\n二\t\"三\"\\/", "n": -3,
                                 "f": 1.5, "big": 18446744073709551615, "none": null,
                                 "empty": {}, "list": [], "nested": {"a": [1, true]},
                                 "updatedAt": "old"})")
                      .value();
  // The document is changed by the call: the new stamp is written into the caller's object as well
  // as into the file.
  const auto saved = save_workshop(store, document);
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string stamp = document["updatedAt"].get<std::string>();
  EXPECT_NE(stamp, "old");
  EXPECT_TRUE(stamp.ends_with("+00:00"));
  // The result of a save is the text it wrote, so a caller can use it without reading the file
  // back.
  EXPECT_EQ(*saved, read_file(folder.path() / "ws-bytes.json"));

  // The form is exact: keys in alphabetical order, two blanks per level, empty containers on one
  // line, text outside ASCII unescaped and no line break at the end. 18446744073709551615 is the
  // largest unsigned 64-bit integer and must not turn into a floating-point number.
  EXPECT_EQ(read_file(folder.path() / "ws-bytes.json"),
            "{\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"empty\": {},\n"
            "  \"f\": 1.5,\n"
            "  \"id\": \"ws-bytes\",\n"
            "  \"list\": [],\n"
            "  \"n\": -3,\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"text\": \"一\\n二\\t\\\"三\\\"\\\\/\",\n"
            "  \"updatedAt\": \"" +
                stamp +
                "\"\n"
                "}");
  // The temporary file was renamed away.
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"ws-bytes.json"});
}

// The conversion works on the pretty text without parsing it. It must therefore drop the layout's
// blanks and line breaks but keep those inside texts.
TEST(CompactFromPretty, GivesExactlyTheCompactForm) {
  // The hard part is telling where a text ends: a quote closes it when an even number of
  // backslashes stands before it. In "runs" the quotes after 3 and 7 backslashes are part of the
  // text, and the one after 4 closes it.
  const char* documents[] = {
      R"({"a b": " x  y ", "n": [1, -2, 1.5, 1e300, 18446744073709551615], "e": {}, "l": []})",
      R"({"esc": "line\nbreak\t\"q\" \\", "tail": "ends in a backslash \\", "u": "中 文\u0001"})",
      R"([[], [[]], {"k": {"k": {"k": null}}}, true, false, "", " "])",
      R"("just a text with \" and spaces")",
      R"({"runs": "\\\" \\\\\\\" \\\\", "next": " y ", "z": ["\\", "\""]})",
      "0",
  };
  for (const char* text : documents) {
    const Json value = parse_json(text).value();
    // The input is the output of to_pretty_json, not the literal above, whose own spacing is lost
    // in parsing.
    EXPECT_EQ(compact_from_pretty(to_pretty_json(value)), to_compact_json(value)) << text;
    // Appended behind what a reply already holds, which is kept as it is.
    std::string reply = "{\"x\":\"\\\\\",";
    // The held part ends in the middle of an object, after a text that is one backslash. The
    // conversion must start fresh at the appended part and not be misled by the quotes before it.
    const std::string held = reply;
    append_compact_from_pretty(reply, to_pretty_json(value));
    EXPECT_EQ(reply, held + to_compact_json(value)) << text;
    reply = held;
    append_compact_json(reply, value);
    EXPECT_EQ(reply, held + to_compact_json(value)) << text;
  }
  // The outer blanks of the title are trimmed when the document is built, but the blank between
  // its two characters remains and has to survive the conversion.
  Json document = new_workshop_document(" 标 题 ", "队 名", "甲\n乙");
  EXPECT_EQ(compact_from_pretty(to_pretty_json(document)), to_compact_json(document));
}

TEST(SaveWorkshop, ANewDocumentReadsBackAsSaved) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  Json document = new_workshop_document("题", "", "");
  ASSERT_TRUE(save_workshop(store, document).ok());
  const std::string id = document["id"].get<std::string>();
  const std::string bytes = read_file(folder.path() / (id + ".json"));
  EXPECT_TRUE(bytes.starts_with("{\n  \"artifacts\": {\n")) << bytes.substr(0, 40);
  EXPECT_TRUE(bytes.ends_with("\n}"));
  // Comparing with the document after the save includes its new updatedAt, since the save stamps
  // the caller's object.
  EXPECT_EQ(load_workshop(store, id), document);
}

// The two errors come from different stages. Without a text id the save stops before it touches
// the document; an id that filters to nothing is found later, when the stamp has already been set.
TEST(SaveWorkshop, RefusesADocumentWithoutATextId) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  for (const char* text :
       {R"({"title": "x"})", R"({"id": 7})", R"({"id": null})", "[]", "\"ws-1\""}) {
    Json document = parse_json(text).value();
    const Json before = document;
    const auto saved = save_workshop(store, document);
    ASSERT_FALSE(saved.ok()) << text;
    EXPECT_EQ(saved.error(), "缺少工作坊编号");
    EXPECT_EQ(document, before) << "unchanged: " << text;
  }
  for (const char* text : {R"({"id": ""})", R"({"id": "中/."})"}) {
    Json document = parse_json(text).value();
    const auto saved = save_workshop(store, document);
    ASSERT_FALSE(saved.ok()) << text;
    EXPECT_EQ(saved.error(), "无效的工作坊编号");
    // Stamped before the name was formed.
    EXPECT_TRUE(document.contains("updatedAt")) << text;
  }
  // No refused save may leave a file behind, not even a temporary one.
  EXPECT_TRUE(folder_names(folder.path()).empty());
}

// The name under which a document was loaded plays no part in saving it. A file copied by hand
// under another name is therefore saved to the file that its id names, and the copy stays as it
// was.
TEST(SaveWorkshop, NamesTheFileAfterTheDocumentsOwnId) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  write_file(folder.path() / "ws-a.json", R"({"id": "ws-b", "title": "t"})");
  Json document = load_workshop(store, "ws-a").value();
  ASSERT_TRUE(save_workshop(store, document).ok());
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"ws-a.json", "ws-b.json"}));
  EXPECT_EQ(read_file(folder.path() / "ws-a.json"), R"({"id": "ws-b", "title": "t"})");
  EXPECT_EQ(load_workshop(store, "ws-b"), document);
}

TEST(SaveWorkshop, TheLaterOfTwoSavesWins) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  Json document = parse_json(R"({"id": "ws-twice"})").value();
  ASSERT_TRUE(save_workshop(store, document).ok());
  const Json first = document;
  // Lets the clock move on, so that the two stamps differ. It also means that stamps must be finer
  // than whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(save_workshop(store, document).ok());
  EXPECT_NE(first["updatedAt"], document["updatedAt"]);
  EXPECT_EQ(load_workshop(store, "ws-twice"), document);
}

TEST(SaveWorkshop, ReportsTheFileSystemsError) {
  TempFolder folder;
  Json document = parse_json(R"({"id": "ws-x"})").value();
  // A save does not create the workshops folder; a missing one is reported to the caller.
  WorkshopStore gone(folder.path() / "gone", folder.path());
  const auto missing = save_workshop(gone, document);
  ASSERT_FALSE(missing.ok());
  // The text of the system's error is followed by its number: 2 is ENOENT on Linux.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(SaveWorkshop, AFailedRenameLeavesTheOldEntryAndNoTemporaryFile) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  // A non-empty folder under the workshop file's name cannot be replaced.
  fs::create_directories(folder.path() / "ws-x.json" / "inside");
  Json document = parse_json(R"({"id": "ws-x"})").value();
  const auto saved = save_workshop(store, document);
  ASSERT_FALSE(saved.ok());
  // Comes from the rename, the last step: a file cannot be renamed over a folder, and 21 is EISDIR
  // on Linux.
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"ws-x.json"});
  EXPECT_TRUE(fs::is_directory(folder.path() / "ws-x.json" / "inside"));
}

// The temporary name is the file's name with .tmp added, so it can be foreseen and may already be
// taken, for instance by what an interrupted save left behind.
TEST(SaveWorkshop, ReplacesWhateverStandsUnderTheTemporaryName) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  // A link left under the temporary name must not lead the write elsewhere.
  write_file(folder.path() / "victim", "keep");
  fs::create_symlink(folder.path() / "victim", folder.path() / "ws-l.json.tmp");
  // Opening a FIFO for writing normally waits for a reader, so a save that reused this entry would
  // hang.
  ASSERT_EQ(::mkfifo((folder.path() / "ws-f.json.tmp").c_str(), 0600), 0);
  for (const char* id : {"ws-l", "ws-f"}) {
    Json document = Json{{"id", id}};
    ASSERT_TRUE(save_workshop(store, document).ok()) << id;
    // symlink_status does not follow links. A link that had been renamed into place would be seen
    // as a link here, although its target is a regular file.
    EXPECT_TRUE(
        fs::is_regular_file(fs::symlink_status(folder.path() / (std::string(id) + ".json"))));
  }
  EXPECT_EQ(read_file(folder.path() / "victim"), "keep");
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::string>{"victim", "ws-f.json", "ws-l.json"}));
}

// Every writer saves to the same name, and so by way of the same temporary name. Without some
// order among the saves, one could write into another's temporary file or rename it away too
// early.
TEST(SaveWorkshop, ConcurrentSavesOfOneWorkshopNeverMixOrTearTheFile) {
  const test::Deadline deadline(std::chrono::seconds(60));
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  constexpr int kWriters = 6;
  constexpr int kSavesEach = 15;
  std::atomic<bool> writing = true;
  std::atomic<int> torn_reads = 0;
  // A reader that always finds a whole document in place.
  std::thread reader([&] {
    while (writing) {
      // Before the first save there is no file, and that is not a torn read. Once the file exists,
      // each save replaces it by a rename, so from then on a load has to succeed.
      if (fs::exists(folder.path() / "ws-race.json") && !load_workshop(store, "ws-race")) {
        ++torn_reads;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each thread builds a document of its own, because a save writes the stamp into it and a
    // shared one would be a data race.
    writers.emplace_back([&, w] {
      // About 300 KB, one filler letter per writer.
      Json document = {{"id", "ws-race"},
                       {"fill", std::string(300'000, static_cast<char>('a' + w))}};
      for (int i = 0; i < kSavesEach; ++i) ASSERT_TRUE(save_workshop(store, document).ok());
    });
  }
  for (auto& writer : writers) writer.join();
  // Cleared after all writers have finished, so the reader keeps checking for as long as saves can
  // happen.
  writing = false;
  reader.join();
  EXPECT_EQ(torn_reads, 0);
  const auto final_document = load_workshop(store, "ws-race");
  ASSERT_TRUE(final_document.has_value());
  const std::string fill = (*final_document)["fill"].get<std::string>();
  ASSERT_EQ(fill.size(), 300'000u);
  // Every byte must equal the first, so one letter from another writer is enough to fail. The size
  // check above catches a file that was cut short.
  EXPECT_EQ(fill.find_first_not_of(fill[0]), std::string::npos) << "two writers' bytes mixed";
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"ws-race.json"});
}

// Whatever cannot be loaded gives an empty optional, with no reason told: a missing file, a broken
// one, a bad id and a folder look the same to the caller.
TEST(LoadWorkshop, ReadsOnlyARegularFileHoldingExactlyOneJsonValue) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  struct Case {
    const char* name;
    std::string content;
    bool loads;
  };
  // Any JSON value counts, not just an object, and blanks around it are allowed. A byte order
  // mark, further text behind the value, bytes that are not UTF-8 and 128 nested arrays, one level
  // too many, are refused.
  const Case cases[] = {
      {"array", "[]", true},
      {"blanks", " \t\r\n{\"a\": 1}\n ", true},
      {"text", "\"just text\"", true},
      {"bom", "\xEF\xBB\xBF{}", false},
      {"after", "{} x", false},
      {"two", "{}{}", false},
      {"latin1", "{\"t\": \"caf\xE9\"}", false},
      {"broken", "{\"a\":", false},
      {"empty", "", false},
      {"deep", std::string(128, '[') + std::string(128, ']'), false},
  };
  for (const Case& c : cases)
    write_file(folder.path() / (std::string(c.name) + ".json"), c.content);
  for (const Case& c : cases)
    EXPECT_EQ(load_workshop(store, c.name).has_value(), c.loads) << c.name;
  EXPECT_EQ(load_workshop(store, "array"), Json::array());

  // Ids that filter to one name read one file.
  EXPECT_EQ(load_workshop(store, "ar/ray.中"), Json::array());
  // Here the name is valid but no file exists; in the next line the id filters to nothing, so no
  // name can be formed at all.
  EXPECT_FALSE(load_workshop(store, "missing").has_value());
  EXPECT_FALSE(load_workshop(store, "中").has_value());
  EXPECT_FALSE(load_workshop(WorkshopStore(folder.path() / "gone", folder.path()), "array"));

  fs::create_directory(folder.path() / "folder.json");
  EXPECT_FALSE(load_workshop(store, "folder").has_value());
  // A FIFO is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((folder.path() / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(load_workshop(store, "fifo").has_value());
  // A link to a regular file is followed.
  fs::create_symlink(folder.path() / "array.json", folder.path() / "link.json");
  EXPECT_EQ(load_workshop(store, "link"), Json::array());
}

// A file in the saved form can be answered by stripping its layout, while other files have to be
// parsed. The tests compare both kinds with the slow way, as a caller must not notice which was
// taken.
TEST(LoadWorkshopCompact, GivesTheCompactFormOfWhateverTheFileHolds) {
  TempFolder folder;
  const fs::path& dir = folder.path();
  WorkshopStore store(dir, dir);
  // The slow way, used as the yardstick: parse the file and write the value in compact form.
  const auto compact_of_parse = [&](std::string_view id) -> std::optional<std::string> {
    auto document = load_workshop(store, id);
    if (!document) return std::nullopt;
    return to_compact_json(*document);
  };
  Json document = {{"id", "ws-mine"}, {"title", "设计 \"思维\" {}"}, {"n", 1.5},
                   {"list", {1, -2}}, {"empty", Json::object()},     {"nothing", Json::array()}};
  ASSERT_TRUE(save_workshop(store, document).ok());
  // Valid JSON, but far from the saved form: keys out of order, a tab, an escaped é and unusual
  // numbers. Stripping the blanks would not give the text expected below, where é is written out,
  // 1E2 becomes 100.0 and -0 becomes -0.0.
  write_file(dir / "ws-hand.json",
             "{\"z\":1.0,\t\"a\": \"caf\\u00e9\",\n \"id\":\"ws-hand\", \"n\": -0, \"e\": 1E2}");
  write_file(dir / "ws-broken.json", "{\"id\": ");

  const std::string mine = load_workshop_compact(store, "ws-mine").value();
  EXPECT_EQ(mine, to_compact_json(document));
  EXPECT_EQ(load_workshop_compact(store, "ws-hand"), compact_of_parse("ws-hand"));
  EXPECT_EQ(load_workshop_compact(store, "ws-hand").value(),
            R"({"a":"café","e":100.0,"id":"ws-hand","n":-0.0,"z":1.0})");
  // A broken file, a missing one and an id without usable characters give no text, just as loading
  // them gives no value.
  EXPECT_FALSE(load_workshop_compact(store, "ws-broken"));
  EXPECT_FALSE(load_workshop_compact(store, "ws-missing"));
  EXPECT_FALSE(load_workshop_compact(store, "中"));

  // Edited by hand after the save, to other bytes of the same length.
  std::string bytes = read_file(dir / "ws-mine.json");
  // "2.5" is as long as "1.5", so the size gives no hint that the saved text is out of date.
  bytes.replace(bytes.find("1.5"), 3, "2.5");
  write_file(dir / "ws-mine.json", bytes);
  EXPECT_EQ(load_workshop_compact(store, "ws-mine"), compact_of_parse("ws-mine"));
  // Guards against both sides being stale: the new answer must differ from the text before the
  // edit.
  EXPECT_NE(load_workshop_compact(store, "ws-mine"), mine);
  // Saved in another layout under the same content: parsed again.
  write_file(dir / "ws-mine.json", to_compact_json(document));
  EXPECT_EQ(load_workshop_compact(store, "ws-mine"), mine);
  // Placed by hand in the saved form: the same text, read after read.
  write_file(dir / "ws-placed.json", to_pretty_json(document));
  // The second read may rest on what the store learned in the first, and must give the same
  // answer.
  for (int read = 0; read < 2; ++read) EXPECT_EQ(load_workshop_compact(store, "ws-placed"), mine);
}

// The document's own id is tried first, and a new one is drawn only when a file of that name
// exists.
TEST(GiveUnusedWorkshopId, DrawsAgainWhileTheFileExists) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  write_file(folder.path() / "ws-taken1.json", "{}");
  write_file(folder.path() / "ws-taken2.json", "{}");
  // ws-taken1 is taken, the first draw ws-taken2 is taken too, and the second draw ws-free is
  // accepted. The list holds no third draw, so the search has to stop there.
  std::vector<std::string> draws = {"ws-taken2", "ws-free"};
  auto next = draws.begin();
  Json document = {{"id", "ws-taken1"}};
  EXPECT_TRUE(give_unused_workshop_id(store, document, [&] { return *next++; }));
  EXPECT_EQ(document["id"], "ws-free");

  Json untouched = {{"id", "ws-new"}};
  // The id is free, so the generator must not be used; its "never" would show up in the document.
  EXPECT_TRUE(give_unused_workshop_id(store, untouched, [] { return std::string("never"); }));
  EXPECT_EQ(untouched["id"], "ws-new");

  Json stuck = {{"id", "ws-taken1"}};
  // A generator that keeps giving a taken id must end in false after a limited number of tries,
  // not in an endless loop.
  EXPECT_FALSE(give_unused_workshop_id(store, stuck, [] { return std::string("ws-taken1"); }));
}

TEST(ExportSnapshot, WritesTheDocumentAndItsReportIntoTheWorkshopsFolder) {
  TempFolder output;
  WorkshopStore output_store(output.path(), output.path());
  // The folder's name is filtered in the same way as a file's name, so "ws-s/1中" becomes ws-s1 and
  // the slash opens no subfolder.
  const Json document =
      parse_json(R"({"id": "ws-s/1中", "report": {"markdown": "# 报告\n"}})").value();
  const fs::path folder = export_snapshot(output_store, document);
  EXPECT_EQ(folder, output.path() / "ws-s1");
  EXPECT_EQ(read_file(folder / "workshop-snapshot.json"), to_pretty_json(document));
  EXPECT_EQ(read_file(folder / "project-report.md"), "# 报告\n");

  // Without markdown the older report stays; with an empty one it is emptied.
  const Json without =
      parse_json(R"({"id": "ws-s1", "report": {"markdown": null}, "v": 2})").value();
  // The snapshot is replaced on every export, but null markdown means that there is no report to
  // write, so the earlier report is not touched.
  export_snapshot(output_store, without);
  EXPECT_EQ(read_file(folder / "workshop-snapshot.json"), to_pretty_json(without));
  EXPECT_EQ(read_file(folder / "project-report.md"), "# 报告\n");
  export_snapshot(output_store,
                  parse_json(R"({"id": "ws-s1", "report": {"markdown": ""}})").value());
  EXPECT_EQ(read_file(folder / "project-report.md"), "");
}

// An export goes ahead even for a document that could not be saved. Documents without a usable id
// share one folder, where a later one replaces the snapshot of the one before.
TEST(ExportSnapshot, UsesTheFolderDefaultWithoutAUsableId) {
  TempFolder output;
  for (const char* text : {"{}", R"({"id": 3})", R"({"id": "中."})", "[1]"}) {
    const Json document = parse_json(text).value();
    // The second path is the output folder. It does not exist at first, so the export has to
    // create both it and the default folder inside.
    WorkshopStore deeper(output.path(), output.path() / "deeper");
    EXPECT_EQ(export_snapshot(deeper, document), output.path() / "deeper" / "default");
    EXPECT_EQ(read_file(output.path() / "deeper" / "default" / "workshop-snapshot.json"),
              to_pretty_json(document));
  }
  // None of these documents has markdown, so no report file may appear, not even an empty one.
  EXPECT_EQ(folder_names(output.path() / "deeper" / "default"),
            std::vector<std::string>{"workshop-snapshot.json"});
}

// An export is an extra beside the save: its failures are not reported, and the path is returned
// whether or not anything was written there.
TEST(ExportSnapshot, IgnoresFailuresAndNeverBlocksOnAFifo) {
  const test::Deadline deadline(std::chrono::seconds(20));
  TempFolder output;
  WorkshopStore output_store(output.path(), output.path());
  write_file(output.path() / "blocked", "a file where the folder should be");
  const Json document = {{"id", "blocked"}, {"report", {{"markdown", "m"}}}};
  EXPECT_EQ(export_snapshot(output_store, document), output.path() / "blocked");

  // With no reader at the other end, opening the FIFO for writing could wait for ever. The export
  // has to get past it and go on.
  fs::create_directory(output.path() / "ws-fifo");
  ASSERT_EQ(::mkfifo((output.path() / "ws-fifo" / "workshop-snapshot.json").c_str(), 0600), 0);
  export_snapshot(output_store, {{"id", "ws-fifo"}, {"report", {{"markdown", "m"}}}});
  // The report is still written, so trouble with the snapshot does not stop the second file.
  EXPECT_EQ(read_file(output.path() / "ws-fifo" / "project-report.md"), "m");
}

// Eight threads export the same workshop to the same two files. Each file must be whole, but the
// two are not compared with each other, so they may come from different writers.
TEST(ExportSnapshot, ConcurrentSnapshotsOfOneWorkshopStayWhole) {
  const test::Deadline deadline(std::chrono::seconds(60));
  TempFolder output;
  WorkshopStore output_store(output.path(), output.path());
  constexpr int kWriters = 8;
  std::vector<std::string> fills;
  std::vector<Json> documents;
  for (int w = 0; w < kWriters; ++w) {
    // Lengths differ, so that the tail of a longer write would show behind a
    // shorter one written over it.
    fills.emplace_back(100'000 - w * 1000, static_cast<char>('a' + w));
    documents.push_back(
        {{"id", "ws-snap"}, {"fill", fills.back()}, {"report", {{"markdown", fills.back()}}}});
  }
  // Rounds of writers released together; each round must end with one whole
  // snapshot and one whole report.
  for (int round = 0; round < 25; ++round) {
    // A new barrier for each round holds the threads back until all eight have started, which
    // makes their writes overlap far more often than thread start-up alone would.
    std::barrier start(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        start.arrive_and_wait();
        // The documents are shared between threads and rounds without a lock, which works because
        // the export just reads them.
        export_snapshot(output_store, documents[w]);
      });
    }
    for (auto& writer : writers) writer.join();
    const auto snapshot =
        parse_json(read_file(output.path() / "ws-snap" / "workshop-snapshot.json"));
    ASSERT_TRUE(snapshot.ok()) << "mixed snapshot in round " << round;
    const std::string report = read_file(output.path() / "ws-snap" / "project-report.md");
    ASSERT_FALSE(report.empty());
    // The first letter tells which writer's report this should be: "c" selects index 2, so the
    // file must be exactly 98,000 letters c. A foreign letter or a leftover tail from a longer
    // report fails.
    ASSERT_EQ(report, fills[static_cast<std::size_t>(report[0] - 'a')])
        << "mixed report in round " << round;
  }
}

// The active workshop as the list route answers it, in compact form, and the
// list as taken afterwards.
Json active_workshop(WorkshopStore& store, std::vector<Json>* listed = nullptr) {
  // The summaries must be taken first, because current_or_new_workshop picks the workshop from
  // them and puts a newly created one in front.
  std::vector<Json> summaries = list_workshop_summaries(store);
  const std::string text = current_or_new_workshop(store, summaries);
  Json active = parse_json(text).value();
  // The text is parsed and written again, which shows that the answer is in compact form for each
  // test that uses this helper.
  EXPECT_EQ(text, to_compact_json(active));
  if (listed != nullptr) *listed = std::move(summaries);
  return active;
}

// An empty folder gets a first workshop, saved at once. The next call must find that one; without
// the save, each call would create another.
TEST(CurrentOrNewWorkshop, CreatesTheFirstWorkshopOnceAndThenReturnsIt) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  const Json created = active_workshop(store);
  EXPECT_EQ(created["title"], "设计思维工作坊 · 第 1 轮");
  EXPECT_EQ(created["teamName"], "");
  const std::string id = created["id"].get<std::string>();
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{id + ".json"});
  EXPECT_EQ(load_workshop(store, id), created);

  const std::string bytes = read_file(folder.path() / (id + ".json"));
  // The second answer equals the first including updatedAt, so reading the active workshop does
  // not stamp it.
  EXPECT_EQ(active_workshop(store), created);
  EXPECT_EQ(read_file(folder.path() / (id + ".json")), bytes) << "neither changed nor saved";
  EXPECT_EQ(folder_names(folder.path()).size(), 1u);
}

// The summary gives an id, and the document is loaded by that id, not from the file that was
// listed. If the load fails, a new workshop is created; the search does not go on to the next
// older one.
TEST(CurrentOrNewWorkshop, TriesOnlyTheNewestWorkshop) {
  TempFolder folder;
  WorkshopStore store(folder.path(), folder.path());
  write_file(folder.path() / "ws-old.json",
             R"({"id": "ws-old", "updatedAt": "2024-01-01T00:00:00+00:00"})");
  // The newest file names a workshop that has no file of its own.
  write_file(folder.path() / "copy.json",
             R"({"id": "ws-gone", "updatedAt": "2025-01-01T00:00:00+00:00"})");
  std::vector<Json> listed;
  const Json active = active_workshop(store, &listed);
  EXPECT_EQ(active["title"], "设计思维工作坊 · 第 1 轮");
  EXPECT_NE(active["id"], "ws-old");
  // Two files written by hand and the new workshop: ws-old is passed over but stays in the folder.
  EXPECT_EQ(folder_names(folder.path()).size(), 3u);
  ASSERT_EQ(listed.size(), 3u);
  // The new workshop is already in the caller's list, at the front, so the folder need not be
  // listed again.
  EXPECT_EQ(listed.front()["id"], active["id"]);
}

TEST(CurrentOrNewWorkshop, ANewestFileNearlyInTheSavedFormIsAnsweredFromItsValue) {
  // The list tells the saved form from these; taking one of them for it would
  // answer its blanks stripped instead of its value.
  const Json saved = {{"id", "ws-near"},
                      {"title", "设计 \"思维\" \\"},
                      {"updatedAt", "2025-01-01T00:00:00+00:00"},
                      {"steps", {{{"confirmed", true}, {"notes", {"a/b", "é", 1.5}}}}}};
  const std::string pretty = to_pretty_json(saved);
  // Makes a variant of the saved form by replacing the first place where a piece of text occurs.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = pretty;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The first case is the true saved form, as a control. The others parse without error but differ
  // in one detail: an escaped slash, an escaped é, 1.5 written as 15e-1, and a repeated key that
  // is also out of order. For the repeated keys the later value counts, so the title "x" and the
  // empty notes must not appear in the answer.
  const std::string cases[] = {
      pretty,
      replaced("a/b", "a\\/b"),
      replaced("é", "\\u00e9"),
      replaced("1.5", "15e-1"),
      replaced("\"id\"", "\"title\": \"x\",\n  \"id\""),
      replaced("\"confirmed\": true", "\"notes\": [],\n      \"confirmed\": true"),
  };
  for (const std::string& text : cases) {
    TempFolder folder;
    WorkshopStore store(folder.path(), folder.path());
    write_file(folder.path() / "ws-near.json", text);
    // The list reads the file first and so settles whether it is in the saved form; the two calls
    // below may rely on that finding.
    std::vector<Json> summaries = list_workshop_summaries(store);
    ASSERT_EQ(summaries.size(), 1u) << text;
    EXPECT_EQ(current_or_new_workshop(store, summaries), to_compact_json(*parse_json(text)))
        << text;
    // Loading by id must come to the same text as the answer for the active workshop.
    EXPECT_EQ(load_workshop_compact(store, "ws-near"), to_compact_json(*parse_json(text))) << text;
  }
}

// The failed save is not reported. The caller still gets a usable document, but nothing remembers
// it, so the next call creates another one with a new id.
TEST(CurrentOrNewWorkshop, AnswersEvenWhenNothingCanBeStored) {
  TempFolder folder;
  const fs::path missing = folder.path() / "missing";
  WorkshopStore store(missing, missing);
  const Json first = active_workshop(store);
  const Json second = active_workshop(store);
  EXPECT_EQ(first["title"], "设计思维工作坊 · 第 1 轮");
  EXPECT_NE(first["id"], second["id"]);
  // The two stamps are equal in a new document. They differ here because a save sets updatedAt
  // before it writes anything.
  EXPECT_NE(first["updatedAt"], first["createdAt"]) << "stamped by the failed save";
  // Neither listing nor the failed save may create the folder.
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace ondrel
