/*
 * Builds small folder trees and checks which runtime folder the search picks: the configured one,
 * then speech-output under the base folder, then speech-output beside the base. A candidate counts
 * only if it holds a file with the runtime's name, and the search keeps no result between calls.
 */
#include "voice/speech_runtime.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

class SpeechRuntimeSearch : public ::testing::Test {
 protected:
  // Creates the folder with a placeholder runtime in it and returns the folder, which is what the
  // search should report.
  fs::path runtime_in(const fs::path& relative_folder) const {
    const fs::path folder = root() / relative_folder;
    fs::create_directories(folder);
    test::write_file(folder / "sarnowel-kokoro", "#!/bin/sh\n");
    return folder;
  }
  const fs::path& root() const { return folder_.path(); }

 private:
  test::TempFolder folder_{"ondrel-runtime-"};
};

TEST_F(SpeechRuntimeSearch, FirstCandidateHoldingTheExecutableWins) {
  const fs::path setting = runtime_in("setting");
  // Differs from the folder above only by the trailing blank. Both hold a runtime, so trimming the
  // setting would find the wrong one and be noticed.
  const fs::path setting_with_blank = runtime_in("setting ");
  const std::string bad_utf8 = (root() / "bad\xff").string();
  // A runtime does exist here, so skipping the setting can only be due to its invalid UTF-8 name.
  runtime_in("bad\xff");
  fs::create_directories(root() / "empty-setting");
  const fs::path base = root() / "a" / "base";
  // Folder "a" has a runtime both under the base and beside it, which shows that the base's own
  // comes first.
  const fs::path base_runtime = runtime_in("a/base/speech-output");
  runtime_in("a/speech-output");
  fs::create_directories(root() / "b" / "base");
  const fs::path parent_runtime = runtime_in("b/speech-output");
  // A directory bearing the executable's name must not count as the runtime.
  fs::create_directories(root() / "c/base/speech-output/sarnowel-kokoro");
  fs::create_directories(root() / "d/base/speech-output");
  fs::create_symlink(root() / "missing", root() / "d/base/speech-output/sarnowel-kokoro");
  fs::create_directories(root() / "e/base/speech-output");
  // A link to a real file counts, and the result names the link's folder, not the target's.
  fs::create_symlink(setting / "sarnowel-kokoro", root() / "e/base/speech-output/sarnowel-kokoro");

  const struct {
    const char* name;
    std::optional<std::string> setting;
    fs::path base;
    std::optional<fs::path> folder;
  } cases[] = {
      {"setting first", setting.string(), base, setting},
      {"setting used untrimmed", setting_with_blank.string(), base, setting_with_blank},
      {"blank setting skipped", " \t ", base, base_runtime},
      {"invalid UTF-8 setting skipped", bad_utf8, base, base_runtime},
      {"setting without runtime", (root() / "empty-setting").string(), base, base_runtime},
      {"no setting", std::nullopt, base, base_runtime},
      {"parent's folder", std::nullopt, root() / "b" / "base", parent_runtime},
      {"parent of a trailing separator", std::nullopt, root() / "b" / "base" / "", parent_runtime},
      {"a folder of that name", std::nullopt, root() / "c" / "base", std::nullopt},
      {"a dangling link", std::nullopt, root() / "d" / "base", std::nullopt},
      {"a link to a file", std::nullopt, root() / "e" / "base", root() / "e/base/speech-output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_speech_runtime(c.base, c.setting);
    ASSERT_EQ(found.has_value(), c.folder.has_value());
    // Both sides agree that there is none, so there is nothing further to compare.
    if (!found) continue;
    EXPECT_EQ(found->folder, *c.folder);
    EXPECT_EQ(found->executable, *c.folder / "sarnowel-kokoro");
  }
}

TEST_F(SpeechRuntimeSearch, EveryCallLooksAgain) {
  const fs::path base = root() / "base";
  EXPECT_FALSE(find_speech_runtime(base, std::nullopt));
  const fs::path folder = runtime_in("base/speech-output");
  ASSERT_TRUE(find_speech_runtime(base, std::nullopt));
  // Removing the file after a successful search would expose a remembered result.
  fs::remove(folder / "sarnowel-kokoro");
  EXPECT_FALSE(find_speech_runtime(base, std::nullopt));
}

}  // namespace
}  // namespace ondrel
