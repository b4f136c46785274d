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

TEST(FileTimestampStep, ReadsTheStepFromTheDigitsTheStampsCarry) {
  struct Case {
    std::int64_t modified_ns;
    std::int64_t changed_ns;
    std::int64_t step_at_least;
    std::int64_t step_at_most;
  };
  for (const Case& c : {
           Case{1'700'000'000 * kSecond, 1'700'000'002 * kSecond, kSecond, kSecond},
           Case{1'700'000'000 * kSecond + 120'000'000, 1'700'000'000 * kSecond, kSecond / 100,
                kSecond / 100},
           // Only one of the two in whole seconds: the finer step holds.
           Case{1'700'000'000 * kSecond, 1'700'000'000 * kSecond + 30'000'000, kSecond / 100,
                kSecond / 100},
           Case{1'700'000'000 * kSecond + 123'456'789, 1'700'000'000 * kSecond + 987'654'321,
                1'000'000, kSecond / 10},
       }) {
    SCOPED_TRACE(std::to_string(c.modified_ns) + " " + std::to_string(c.changed_ns));
    FileStamp stamp;
    stamp.modified_ns = c.modified_ns;
    stamp.changed_ns = c.changed_ns;
    const std::int64_t step = file_timestamp_step_ns(stamp);
    EXPECT_GE(step, c.step_at_least);
    EXPECT_LE(step, c.step_at_most);
  }
}

TEST(StampIsSettled, OnlyTwoStepsAfterTheChangeTime) {
  FileStamp fine;
  fine.modified_ns = fine.changed_ns = 1'700'000'000 * kSecond + 123'456'789;
  const std::int64_t step = file_timestamp_step_ns(fine);
  FileStamp whole;
  whole.modified_ns = whole.changed_ns = 1'700'000'000 * kSecond;
  struct Case {
    const FileStamp& stamp;
    std::int64_t read_after_ns;
    bool settled;
  };
  for (const Case& c :
       {Case{fine, 0, false}, Case{fine, step, false}, Case{fine, 2 * step - 1, false},
        Case{fine, 2 * step, true}, Case{fine, -kSecond, false},  // the clock was set back
        Case{whole, 2 * step, false}, Case{whole, kSecond, false},
        Case{whole, 2 * kSecond, true}}) {
    SCOPED_TRACE(std::to_string(c.read_after_ns));
    EXPECT_EQ(stamp_is_settled(c.stamp, c.stamp.changed_ns + c.read_after_ns), c.settled);
  }
}

TEST(StampRegularFile, MovesWithEveryChangeOnceAStepHasPassed) {
  TempFolder folder;
  const fs::path file = folder.path() / "w.json";
  write_file(file, "{\"title\": \"old\"}");
  const auto first = stamp_regular_file(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 16);
  EXPECT_EQ(stamp_regular_file(file), first);
  const auto read = read_stamped_regular_file(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "{\"title\": \"old\"}");
  EXPECT_EQ(read->stamp, *first);

  std::this_thread::sleep_for(std::chrono::nanoseconds(3 * file_timestamp_step_ns(*first)));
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

}  // namespace
}  // namespace ondrel
