// Reading Ollama's streamed pull reply line by line.

#include "models/pull_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Clock = PullProgressReader::Clock;

struct Fed {
  std::vector<PullProgressLine> lines;
  std::optional<std::string> error;  // the text of the failed feed
};

// Feeds `chunks` all at `at` after the reply.
Fed feed_all(const std::vector<std::string>& chunks, Clock::duration at = 0ms) {
  const Clock::time_point start{};
  PullProgressReader reader(start);
  Fed fed;
  for (const std::string& chunk : chunks) {
    const Status read = reader.feed(
        chunk, start + at, [&](const PullProgressLine& line) { fed.lines.push_back(line); });
    if (!read) {
      fed.error = read.error();
      break;
    }
  }
  return fed;
}

// A count that is not a whole number of at least 0 reads as 0, and an "error" that is not text is
// ignored. Even the array is reported as a line, with empty fields; blanks and a "\r" around the
// JSON do no harm.
TEST(PullProgress, ReadsStatusAndCountsOfEachLine) {
  struct Case {
    std::string line;
    std::string status;
    std::uint64_t completed, total;
  };
  const Case cases[] = {
      {R"({"status":"pulling manifest"})", "pulling manifest", 0, 0},
      {R"({"status":"pulling ab","completed":300,"total":1000})", "pulling ab", 300, 1000},
      {R"({"completed":-5,"total":12.5})", "", 0, 0},
      {R"({"status":7,"completed":"300","total":true})", "", 0, 0},
      {R"({"error":5,"status":"s"})", "s", 0, 0},
      {R"({"error":{"text":"x"},"status":"s"})", "s", 0, 0},
      {R"([1,2])", "", 0, 0},
      {"  {\"status\":\"padded\"}\r", "padded", 0, 0},
  };
  for (const Case& c : cases) {
    // The line break is needed: without it the reader keeps the text back as an unfinished line.
    const Fed fed = feed_all({c.line + "\n"});
    ASSERT_EQ(fed.lines.size(), 1u) << c.line;
    EXPECT_EQ(fed.lines[0].status, c.status) << c.line;
    EXPECT_EQ(fed.lines[0].completed, c.completed) << c.line;
    EXPECT_EQ(fed.lines[0].total, c.total) << c.line;
    EXPECT_FALSE(fed.error) << c.line;
  }
}

TEST(PullProgress, SplitsOnLineBreaksAndSkipsWhatIsNoProgress) {
  // "b" is cut inside its key, so the reader must carry the rest of a line over to the next chunk.
  // The empty line, the blank line and "not json" are skipped without an error, and the last text
  // has no line break, so it is not reported.
  const Fed fed = feed_all({"{\"status\":\"a\"}\r\n\n   \nnot json\n{\"sta",
                            "tus\":\"b\"}\n{\"status\":\"c\"}\n", "{\"status\":\"never ended\"}"});
  ASSERT_EQ(fed.lines.size(), 3u);
  EXPECT_EQ(fed.lines[0].status, "a");
  EXPECT_EQ(fed.lines[1].status, "b");
  EXPECT_EQ(fed.lines[2].status, "c");
  EXPECT_FALSE(fed.error);
}

TEST(PullProgress, AnErrorTextStopsTheReadingThere) {
  const Fed fed =
      feed_all({"{\"status\":\"a\"}\n{\"error\":\"pull model manifest: file does not "
                "exist\",\"status\":\"x\"}\n"
                "{\"status\":\"after\"}\n"});
  // The error line has a status too, but the error wins and the line is not reported.
  ASSERT_EQ(fed.lines.size(), 1u);
  EXPECT_EQ(fed.error, "pull model manifest: file does not exist");
  // An empty text is still an error: the result holds "", which differs from no error at all.
  EXPECT_EQ(feed_all({"{\"error\":\"\"}\n"}).error, "");
}

TEST(PullProgress, ACharacterCutBetweenChunksBecomesReplacementCharacters) {
  const std::string text = "{\"status\":\"拉取\"}\n";  // 拉 is three bytes
  // The text before 拉 takes 11 bytes, so a cut at 12 leaves its first byte in one chunk and the
  // other two in the next. Each chunk is decoded by itself, so the halves never meet.
  const Fed fed = feed_all({text.substr(0, 12), text.substr(12)});
  ASSERT_EQ(fed.lines.size(), 1u);
  // One for the lead byte, one for each stray continuation byte.
  EXPECT_EQ(fed.lines[0].status, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD取");
}

// A line that takes no sample reports a speed of 0, not the last one measured. A sample starts the
// next window at its own time and count, so the fourth line is measured from 600 ms and 3,000,000.
TEST(PullProgress, SpeedIsSampledOnceHalfASecondHasPassed) {
  const Clock::time_point start{};
  PullProgressReader reader(start);
  std::vector<std::uint64_t> speeds;
  const auto line = [&](std::uint64_t completed, Clock::duration at) {
    const std::string text = "{\"completed\":" + std::to_string(completed) + ",\"total\":9}\n";
    (void)reader.feed(text, start + at,
                      [&](const PullProgressLine& l) { speeds.push_back(l.speed_bps); });
  };
  line(1'000'000, 200ms);
  line(3'000'000, 600ms);   // 3,000,000 over 0.6 s
  line(200, 1200ms);        // below the sampled count: no sample, window kept
  line(3'000'000, 1400ms);  // equal count after 0.8 s: a sample of 0
  line(4'000'000, 2400ms);  // 1,000,000 over 1.0 s
  EXPECT_EQ(speeds, (std::vector<std::uint64_t>{0, 5'000'000, 0, 0, 1'000'000}));
}

}  // namespace
}  // namespace ondrel
