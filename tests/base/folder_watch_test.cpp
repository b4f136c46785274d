#include "base/folder_watch.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

TEST(FolderWatch, NumbersEachEntrysLastEventAfterTheCatchUpBefore) {
  TempFolder folder;
  FolderWatch watch(folder.path());
  const std::uint64_t start = watch.catch_up();
  EXPECT_LE(watch.last_event("a").number, start);

  write_file(folder.path() / "a", "1");
  const std::uint64_t written = watch.catch_up();
  EXPECT_GT(watch.last_event("a").number, start);
  EXPECT_LE(watch.last_event("a").number, written);
  EXPECT_LE(watch.last_event("b").number, start) << "untouched";
  EXPECT_EQ(watch.catch_up(), written) << "nothing happened since";

  // A rename tells where the entry came from; the next change forgets it.
  write_file(folder.path() / "b.tmp", "2");
  fs::rename(folder.path() / "b.tmp", folder.path() / "b");
  watch.catch_up();
  EXPECT_EQ(watch.last_event("b").moved_from, "b.tmp");
  EXPECT_GT(watch.last_event("b").number, written);
  const std::uint64_t moved = watch.last_event("b").number;
  // Every kind of change counts: attributes, truncation, removal.
  fs::permissions(folder.path() / "b", fs::perms::owner_read);
  watch.catch_up();
  EXPECT_GT(watch.last_event("b").number, moved);
  EXPECT_EQ(watch.last_event("b").moved_from, "");
  for (const auto& change : {+[](const fs::path& a) { fs::resize_file(a, 0); },
                             +[](const fs::path& a) { fs::remove(a); }}) {
    const std::uint64_t before = watch.catch_up();
    change(folder.path() / "a");
    watch.catch_up();
    EXPECT_GT(watch.last_event("a").number, before);
  }
}

TEST(FolderWatch, CountsEverythingChangedWhileTheFolderCannotBeWatched) {
  TempFolder parent;
  const fs::path folder = parent.path() / "watched";
  FolderWatch watch(folder);  // not there yet
  const std::uint64_t first = watch.catch_up();
  EXPECT_EQ(watch.last_event("a").number, first);
  const std::uint64_t second = watch.catch_up();
  EXPECT_GT(second, first);
  EXPECT_EQ(watch.last_event("a").number, second);

  // Once it exists it is watched: quiet entries stay quiet.
  fs::create_directory(folder);
  const std::uint64_t watching = watch.catch_up();
  EXPECT_EQ(watch.catch_up(), watching);
  EXPECT_LE(watch.last_event("a").number, watching);

  // A folder moved away and replaced by another: everything may have changed,
  // and the new folder is the one watched.
  fs::rename(folder, parent.path() / "moved");
  fs::create_directory(folder);
  const std::uint64_t replaced = watch.catch_up();
  EXPECT_GT(replaced, watching);
  EXPECT_EQ(watch.last_event("a").number, replaced);
  const std::uint64_t settled = watch.catch_up();
  write_file(folder / "a", "1");
  watch.catch_up();
  EXPECT_GT(watch.last_event("a").number, settled);
  write_file(parent.path() / "moved" / "c", "1");
  watch.catch_up();
  EXPECT_LE(watch.last_event("c").number, settled) << "the old folder is no longer watched";
}

}  // namespace
}  // namespace ondrel
