#include "step_engine/interview_quotes.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "workflow/generator_support.hpp"

namespace ondrel {
namespace {

// Where one sentence ends. Other punctuation ("，", ",", ".", "、", "：") stays
// inside the sentence.
constexpr std::string_view kSentenceCuts[] = {"\n", "!", ";", "?", "！", "；", "？", "。"};

// A piece of at most this many characters is no quote.
constexpr std::size_t kShortestSkipped = 5;
constexpr std::size_t kMostModelQuotes = 5;

constexpr std::string_view kQuotePrompt[] = {
    "请从以下真实访谈记录中提炼 3 到 5 "
    "句最具代表性的受访者原话（严格忠实于原文，不要编造未说过的句子）：",
    "- 本轮命题：{}",
    "- 受访对象：{}",
    "- 访谈记录：{}",
};
constexpr float kQuoteTemperature = 0.2f;
constexpr int kQuoteTokenLimit = 500;

struct Cut {
  std::size_t at = std::string_view::npos;
  std::size_t length = 0;
};

// The first cut at or after `from`. UTF-8 never holds one character's bytes
// inside another's, so a byte search finds only whole characters. The scan
// stops at the first cut: searching the rest of the text for every kind of
// cut each time would make a long transcript of short pieces quadratic.
Cut next_cut(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    for (const std::string_view cut : kSentenceCuts) {
      if (rest.starts_with(cut)) return {at, cut.size()};
    }
  }
  return {};
}

}  // namespace

std::optional<std::string_view> KeySentenceIter::next() {
  while (!finished_ && remaining_ > 0) {
    const Cut cut = next_cut(text_, position_);
    std::string_view piece;
    if (cut.at == std::string_view::npos) {
      piece = text_.substr(position_);
      finished_ = true;
    } else {
      piece = text_.substr(position_, cut.at - position_);
      position_ = cut.at + cut.length;
    }
    piece = trim_view(piece);
    if (count_code_points(piece) > kShortestSkipped) {
      --remaining_;
      return piece;
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_key_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  KeySentenceIter iter(text);
  while (const std::optional<std::string_view> sentence = iter.next()) {
    sentences.emplace_back(*sentence);
  }
  if (sentences.empty()) sentences.push_back(trim(text));
  return sentences;
}

GeneratedContent<std::vector<std::string>> extract_interview_quotes(std::string_view transcript,
                                                                    std::string_view chosen,
                                                                    std::string_view interviewee,
                                                                    const EngineSettings& engine) {
  if (is_blank(engine.model)) return {split_key_sentences(transcript), false};

  const Json schema = generator::object_schema({{"quotes", generator::text_list_schema()}});
  const std::string prompt =
      generator::fill_prompt(kQuotePrompt, {{}, {chosen}, {interviewee}, {transcript}});
  const Result<Json> answer = ollama_chat_json(
      generator::chat_request(engine, prompt, kQuoteTemperature, kQuoteTokenLimit, schema));
  if (answer.ok()) {
    std::vector<std::string> quotes =
        generator::usable_texts(find_key(*answer, "quotes"), kMostModelQuotes);
    if (!quotes.empty()) return {std::move(quotes), true};
  }
  return {split_key_sentences(transcript), false};
}

}  // namespace ondrel
