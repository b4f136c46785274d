// The catalogue rows: registry, Ollama list, speech runtime and disk merged.

#include "models/catalog_listing.hpp"

#include <gtest/gtest.h>

#include "models/catalog.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

// Builds the catalogue rows from a download registry, a temporary models folder and a
// CatalogContext, and checks how the sources are weighed against each other. A test arranges state
// with entry and file, then calls row, which makes a new listing each time, so changes between two
// calls are visible. The fixture's registry, job and folder are shared by the steps of one test
// but made anew for the next. The last two tests stand apart from the fixture and check the
// percentage and the folder size on their own.
class CatalogListing : public ::testing::Test {
 protected:
  // Only the folder is set; a test that needs Ollama models, the speech runtime or a
  // recommendation changes its own copy.
  CatalogContext context() const {
    CatalogContext c;
    c.models_dir = models_.path();
    return c;
  }
  // The row of `id` in a fresh listing.
  Json row(const std::string& id, const CatalogContext& c) const {
    const Json rows = build_model_catalog(registry_, c);
    for (const Json& r : rows) {
      if (r.at("id") == id) return r;
    }
    // ADD_FAILURE records the problem and, unlike an ASSERT, can be used in a function that
    // returns a value.
    ADD_FAILURE() << "no row " << id;
    return Json();
  }
  Json row(const std::string& id) const { return row(id, context()); }
  // An entry as a job would have left it.
  void entry(const std::string& id, const DownloadEntry& wanted) {
    // The entry has to be started before it can be updated, and both calls get the same job_. The
    // update then replaces the whole entry, so fields that a test leaves out return to their
    // defaults instead of keeping earlier values.
    registry_.start(id, 0, job_);
    (void)registry_.update(id, job_, [&](DownloadEntry& e) { e = wanted; });
  }
  void file(const fs::path& relative, std::size_t size) const {
    // Creates the parent folders first, as the relative paths may lie several levels deep.
    fs::create_directories((models_.path() / relative).parent_path());
    write_file(models_.path() / relative, std::string(size, 'x'));
  }

  TempFolder models_{"ondrel-models-"};
  DownloadRegistry registry_;
  DownloadJob job_;
};

TEST_F(CatalogListing, NothingAnywhereListsEveryRowIdle) {
  const Json rows = build_model_catalog(registry_, context());
  // Must stop the test on a mismatch, because the loop indexes the rows by table position. That
  // also fixes the row order to the table's.
  ASSERT_EQ(rows.size(), kCatalogSize);
  for (std::size_t i = 0; i < kCatalogSize; ++i) {
    const Json& r = rows[i];
    const CatalogEntry& entry = catalog_table()[i];
    // The exact field count makes a field added to or lost from the rows show up here.
    EXPECT_EQ(r.size(), 21u);
    EXPECT_EQ(r.at("id"), entry.id);
    EXPECT_EQ(r.at("provider"), entry.source);
    EXPECT_EQ(r.at("status"), "idle") << entry.id;
    EXPECT_EQ(r.at("installed"), false);
    EXPECT_EQ(r.at("downloadedBytes"), 0);
    EXPECT_EQ(r.at("totalBytes"), entry.size_bytes);
    // The text "0.0" shows that the percentage is a floating-point number even when it is zero; an
    // integer would print as 0.
    EXPECT_EQ(to_compact_json(r.at("percent")), "0.0");
    EXPECT_EQ(r.at("resumable"), false);
    EXPECT_EQ(r.at("hardwareRecommended"), false);
    // Only hf-repo rows name a folder before anything is installed, and that folder need not exist
    // yet.
    EXPECT_EQ(r.at("localPath"),
              entry.source == "hf-repo" ? (models_.path() / entry.local_folder).string() : "");
  }
}

TEST_F(CatalogListing, TheSpeechRuntimeInstallsTheBundledRow) {
  CatalogContext c = context();
  // This flag alone completes the bundled row; no file is placed in the models folder.
  c.speech_runtime_present = true;
  c.recommended_model_id = "ollama:qwen3.5:4b";
  const Json bundled = row("kokoro-v1.1-zh", c);
  EXPECT_EQ(bundled.at("status"), "completed");
  EXPECT_EQ(bundled.at("installed"), true);
  // 200 MiB, reported in full although the models folder is empty.
  EXPECT_EQ(bundled.at("downloadedBytes"), 209715200);
  EXPECT_EQ(to_compact_json(bundled.at("percent")), "100.0");
  EXPECT_EQ(bundled.at("localPath"), "内置 Kokoro v1.1-zh 运行时");
  EXPECT_EQ(row("ollama:qwen3.5:4b", c).at("hardwareRecommended"), true);
}

TEST_F(CatalogListing, HubRowsFollowTheDisk) {
  // Only a partial file: paused and resumable.
  file("sd15-lcm/unet/model.safetensors.part", 1000);
  Json partial = row("sd15-lcm");
  // No registry entry exists, so the paused state comes from the .part file alone.
  EXPECT_EQ(partial.at("status"), "paused");
  EXPECT_EQ(partial.at("downloadedBytes"), 1000);
  EXPECT_EQ(partial.at("resumable"), true);
  EXPECT_EQ(partial.at("installed"), false);

  // Complete: the larger of disk and size, capped at 100 percent.
  file("minicpm-o-4.5-4bit/.complete.json", 2);
  file("minicpm-o-4.5-4bit/weights.bin", 10);
  Json complete = row("minicpm-o-4.5-4bit");
  EXPECT_EQ(complete.at("status"), "completed");
  EXPECT_EQ(complete.at("installed"), true);
  // The folder holds 2 + 10 = 12 bytes, far less than the table's size, so the size is shown.
  EXPECT_EQ(complete.at("downloadedBytes"), 5905580032);
  EXPECT_EQ(complete.at("resumable"), false);
  // With a total of 4 from the registry the 12 bytes on disk are now the larger figure. 12 of 4
  // would be 300 percent, hence the cap.
  entry("minicpm-o-4.5-4bit", {.status = "completed", .total_bytes = 4});
  complete = row("minicpm-o-4.5-4bit");
  EXPECT_EQ(complete.at("downloadedBytes"), 12);
  EXPECT_EQ(complete.at("totalBytes"), 4);
  EXPECT_EQ(to_compact_json(complete.at("percent")), "100.0");

  // A marker that is a folder is no marker.
  fs::create_directories(models_.path() / "sd15-lcm/.complete.json");
  // The earlier partial file is still there; the folder named like the marker must not turn it
  // into an installed model.
  EXPECT_EQ(row("sd15-lcm").at("installed"), false);
}

TEST_F(CatalogListing, ARunningHubDownloadShowsTheRegistrysBytes) {
  file("sd15-lcm/a.part", 5000);
  entry("sd15-lcm", {.status = "downloading",
                     .current_file = "unet/x",
                     .downloaded_bytes = 77,
                     .total_bytes = 0,
                     .speed_bps = 9});
  const Json r = row("sd15-lcm");
  EXPECT_EQ(r.at("status"), "downloading");
  // While a job runs its own count of 77 is shown, not the 5000 bytes found on disk.
  EXPECT_EQ(r.at("downloadedBytes"), 77);
  EXPECT_EQ(r.at("totalBytes"), 3650722201);  // an entry's 0 reads as the row's size
  EXPECT_EQ(r.at("resumable"), false);
  EXPECT_EQ(r.at("speedBps"), 9);
  EXPECT_EQ(r.at("currentFile"), "unet/x");

  // Errors keep their status when the disk holds something.
  entry("sd15-lcm", {.status = "error", .error = "boom"});
  EXPECT_EQ(row("sd15-lcm").at("status"), "error");
  EXPECT_EQ(row("sd15-lcm").at("resumable"), true);
  // Once the job has stopped the count comes from the disk again; the new entry gave no byte
  // count.
  EXPECT_EQ(row("sd15-lcm").at("downloadedBytes"), 5000);
}

TEST_F(CatalogListing, OllamaRowsFollowTheModelList) {
  CatalogContext c = context();
  // The third name differs from its row only in case.
  c.ollama_models = {"qwen3.5:4b", "qwen2.5:1.5b", "QWEN3.5:2B"};
  entry("ollama:qwen3.5:4b", {.status = "error", .error = "pull failed"});
  entry("ollama:qwen2.5:1.5b", {.status = "downloading", .downloaded_bytes = 5, .total_bytes = 10});
  entry("ollama:mimo-v2.6:9b-q4_K_M",
        {.status = "paused", .downloaded_bytes = 1, .total_bytes = 3});

  const Json listed_error = row("ollama:qwen3.5:4b", c);
  // Being in Ollama's list outweighs a failed pull, so the row is completed at full size, yet the
  // error text is still passed on.
  EXPECT_EQ(listed_error.at("status"), "completed");
  EXPECT_EQ(listed_error.at("installed"), true);
  EXPECT_EQ(listed_error.at("downloadedBytes"), 3650722201);
  EXPECT_EQ(listed_error.at("error"), "pull failed");

  const Json listed_pulling = row("ollama:qwen2.5:1.5b", c);
  // A running pull is the exception: the status stays downloading although the model is already
  // listed and counts as installed.
  EXPECT_EQ(listed_pulling.at("status"), "downloading");
  EXPECT_EQ(listed_pulling.at("installed"), true);
  EXPECT_EQ(to_compact_json(listed_pulling.at("percent")), "50.0");

  EXPECT_EQ(row("ollama:qwen3.5:2b", c).at("installed"), false);  // names match exactly
  const Json paused = row("ollama:mimo-v2.6:9b-q4_K_M", c);
  EXPECT_EQ(paused.at("resumable"), true);
  // 1 of 3 is 33.33 percent, cut to one decimal place.
  EXPECT_EQ(to_compact_json(paused.at("percent")), "33.3");
}

TEST(DownloadPercent, OneDecimalPlaceAtMostOneHundred) {
  struct Case {
    std::uint64_t downloaded, total;
    double percent;
  };
  // Halves round up: 5 of 10000 is 0.05 and gives 0.1, while 1 of 10000 is 0.01 and gives 0.0. So
  // 9995 of 10000, at 99.95, already reads 100.0 before the download is complete. A total of 0
  // gives 0.0 instead of a division by zero.
  const Case cases[] = {{1, 3, 33.3},    {2, 3, 66.7},         {1, 10000, 0.0},
                        {5, 10000, 0.1}, {9995, 10000, 100.0}, {9994, 10000, 99.9},
                        {7, 0, 0.0},     {20, 10, 100.0}};
  for (const Case& c : cases) {
    // EXPECT_EQ compares doubles exactly, so the result has to be the same double as the literal,
    // not merely close to it.
    EXPECT_EQ(download_percent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
  }
}

TEST(FolderUsage, CountsFilesBelowAndNeverWalksIntoLinkedFolders) {
  TempFolder root{"ondrel-usage-"};
  const fs::path top = root.path() / "model";
  fs::create_directories(top / "a/b");
  write_file(top / "x.bin", std::string(10, 'x'));
  write_file(top / ".hidden", std::string(3, 'x'));
  write_file(top / "a/b/y.PART", std::string(5, 'x'));
  // Following this link would lead back to the top and count the same files again.
  fs::create_directory_symlink(top, top / "a/loop");       // back to an ancestor
  fs::create_symlink(top / "x.bin", top / "a/alias.bin");  // a linked file counts
  std::uint64_t bytes = 0;
  bool part = false;
  add_folder_usage(top, bytes, part);
  // 10 for x.bin, 3 for the hidden file, 5 for y.PART and 10 more for x.bin through its alias.
  EXPECT_EQ(bytes, 28u);
  EXPECT_FALSE(part);  // the extension is compared case by case

  // The file is empty, so the flag depends on the name alone and not on any bytes.
  write_file(top / "a/b/z.part", "");
  add_folder_usage(top, bytes, part);
  EXPECT_TRUE(part);

  std::uint64_t none = 0;
  // A missing folder counts as empty rather than as an error.
  add_folder_usage(root.path() / "missing", none, part);
  EXPECT_EQ(none, 0u);
}

}  // namespace
}  // namespace ondrel
