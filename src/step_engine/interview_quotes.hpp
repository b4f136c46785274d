#pragma once

// The quotes of step 1's interview transcript: the model picks three to five
// when one is set, else the transcript's first long sentences stand in.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ollama/chat.hpp"
#include "workflow/generated_content.hpp"

namespace ondrel {

// Walks a text's sentences: pieces between the cut characters (line feed,
// "!", ";", "?", "！", "；", "？", "。"), trimmed, of more than five characters,
// at most four of them.
class KeySentenceIter {
 public:
  explicit KeySentenceIter(std::string_view text) : text_(text) {}
  // The next qualifying sentence; nothing once four were given or the text
  // is used up.
  std::optional<std::string_view> next();

  static constexpr std::size_t kMostSentences = 4;

 private:
  std::string_view text_;
  std::size_t position_ = 0;  // just after the last cut
  std::size_t remaining_ = kMostSentences;
  bool finished_ = false;
};

// The sentences of KeySentenceIter; when none qualifies, the whole text
// trimmed, cut characters and all.
std::vector<std::string> split_key_sentences(std::string_view text);

// The quotes of `transcript` for the topic `chosen` and the `interviewee`:
// the model's first five usable quotes (aiPowered), or the key sentences when
// no model is set or its answer is unusable. Blocks while the model answers;
// never fails.
GeneratedContent<std::vector<std::string>> extract_interview_quotes(std::string_view transcript,
                                                                    std::string_view chosen,
                                                                    std::string_view interviewee,
                                                                    const EngineSettings& engine);

}  // namespace ondrel
