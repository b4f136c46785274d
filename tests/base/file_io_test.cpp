#include "base/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(StampRegularFile, MovesWithEveryChangeOnceAClockTickHasPassed) {
  TempFolder folder;
  const fs::path file = folder.path() / "w.json";
  write_file(file, "{\"title\": \"old\"}");
  const auto first = stamp_regular_file(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 16);
  EXPECT_EQ(first->links, 1u);
  EXPECT_EQ(stamp_regular_file(file), first);
  const auto read = read_stamped_regular_file(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "{\"title\": \"old\"}");
  EXPECT_EQ(read->stamp, *first);

  // File times move in ticks of the kernel's coarse clock, at most 10 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The same length, in place.
  write_file(file, "{\"title\": \"new\"}");
  const auto edited = stamp_regular_file(file);
  ASSERT_TRUE(edited);
  EXPECT_NE(edited, first);
  // Times set back by hand still move the change time.
  timespec times[2] = {{first->modified_ns / kSecond, first->modified_ns % kSecond},
                       {first->modified_ns / kSecond, first->modified_ns % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto reset = stamp_regular_file(file);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->modified_ns, first->modified_ns);
  EXPECT_NE(reset, first);
  // A second name for the file shows in its stamp.
  fs::create_hard_link(file, folder.path() / "second");
  EXPECT_EQ(stamp_regular_file(file)->links, 2u);
}

TEST(StampRegularFile, IsNoneForAnythingButARegularFile) {
  TempFolder folder;
  const fs::path fifo = folder.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(stamp_regular_file(fifo));
  EXPECT_FALSE(stamp_regular_file(folder.path()));
  EXPECT_FALSE(stamp_regular_file(folder.path() / "missing.json"));
  EXPECT_FALSE(stamp_regular_file(std::string("w.json\0x", 8)));
}

TEST(ParentFolder, ByComponentsWithoutTheDisk) {
  const struct {
    const char* folder;
    std::optional<const char*> parent;
  } cases[] = {
      {"/srv/ondrel/data/workshops", "/srv/ondrel/data"},
      {"/srv/ondrel/", "/srv"},
      {"/srv/ondrel//", "/srv"},
      {"/srv/ondrel/.", "/srv"},
      {"/srv/ondrel/./", "/srv"},
      {"/srv", "/"},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"ws/files", "ws"},
      {"ws", ""},  // one relative component: the parent is the empty path
      {"ws/", ""},
      {"./ws", "."},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"", std::nullopt},
      {"a/..", "a"},  // by components: ".." is one like any other
  };
  for (const auto& c : cases) {
    const std::optional<std::filesystem::path> parent = parent_folder(c.folder);
    ASSERT_EQ(parent.has_value(), c.parent.has_value()) << c.folder;
    if (parent) {
      EXPECT_EQ(parent->generic_string(), *c.parent) << c.folder;
    }
  }
}

}  // namespace
}  // namespace ondrel
