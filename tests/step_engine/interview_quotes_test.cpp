/*
 * Checks how quotes are taken from an interview transcript, with a language model and without.
 * split_key_sentences and KeySentenceIter do the local cutting; extract_interview_quotes asks the
 * model when the engine names one and otherwise, or when the answer is unusable, returns the local
 * sentences. The ai_powered flag tells which of the two ways the content came.
 */
#include "step_engine/interview_quotes.hpp"

#include "workflow/generator_fixture.hpp"

namespace ondrel {
namespace {

using test::compact;
using Texts = std::vector<std::string>;

TEST(KeySentences, SplitAtTheCutCharactersKeepingLongPiecesOnly) {
  struct Case {
    std::string text;
    Texts expected;
  } cases[] = {
      // 16 characters ended by "。", 7 by "！", and a tail of 2.
      {"我们每天交班都要花很长时间核对记录。偶尔会漏掉信息！好的",
       {"我们每天交班都要花很长时间核对记录", "偶尔会漏掉信息"}},
      // Nothing long enough: the whole text, cut characters and all.
      {"好的。是的。", {"好的。是的。"}},
      {"  \n ", {""}},
      // Six long sentences: the first four; the piece after the last cut counts.
      {"第一句话很长的。第二句话很长的？第三句话很长的；第四句话很长的!"
       "第五句话很长的\n第六句话很长的",
       {"第一句话很长的", "第二句话很长的", "第三句话很长的", "第四句话很长的"}},
      // Five characters are too few, six enough; other punctuation does not cut,
      // and trimming takes the ideographic space too.
      {"一二三四五;\u3000一二三四五六\u3000?a,b.c、d：e", {"一二三四五六", "a,b.c、d：e"}},
      {"ab;cdefgh?ijklmn!opq", {"cdefgh", "ijklmn"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_key_sentences(c.text), c.expected) << c.text;
}

TEST(KeySentences, TheIteratorStopsAfterFour) {
  // All five pieces have six letters and are long enough, so only the limit of four can end the
  // run.
  KeySentenceIter iter("aaaaaa。bbbbbb。cccccc。dddddd。eeeeee");
  for (const char* expected : {"aaaaaa", "bbbbbb", "cccccc", "dddddd"}) {
    EXPECT_EQ(iter.next(), std::optional<std::string_view>(expected));
  }
  EXPECT_EQ(iter.next(), std::nullopt);
  // The iterator yields nothing for empty text and stays at its end when asked again.
  // split_key_sentences differs: for a blank text it returns one element, the trimmed text.
  KeySentenceIter empty("");
  EXPECT_EQ(empty.next(), std::nullopt);
  EXPECT_EQ(empty.next(), std::nullopt);
}

class InterviewQuotes : public test::GeneratorTest {
 protected:
  static constexpr std::string_view kTranscript =
      "护士说交班记录太乱了。她经常找不到上一班的备注！嗯";
  // The local result for kTranscript: pieces of 10 and 12 characters without their end marks. The
  // tail 嗯 has one character and is dropped.
  const Texts sentences = {"护士说交班记录太乱了", "她经常找不到上一班的备注"};
};

TEST_F(InterviewQuotes, WithoutAModelTheSentencesAreTakenAndNothingIsSent) {
  const auto quotes = extract_interview_quotes(kTranscript, "命题", "护士", blank_engine());
  EXPECT_EQ(quotes.content, sentences);
  EXPECT_FALSE(quotes.ai_powered);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(InterviewQuotes, TheModelIsAskedWithTheTopicIntervieweeAndTranscript) {
  // The blank entry and the number are dropped and the last one is trimmed. One usable quote is
  // enough for the answer to count as the model's.
  answer_with(compact({{"quotes", {"  ", 3, " 交班记录太乱了 "}}}));
  const auto quotes = extract_interview_quotes(kTranscript, " 命题{}", "护士", engine());
  EXPECT_EQ(quotes.content, Texts{"交班记录太乱了"});
  EXPECT_TRUE(quotes.ai_powered);
  // The topic enters the prompt unchanged: its leading blank stays, and its braces are not taken
  // for a placeholder.
  EXPECT_EQ(last_prompt(),
            "请从以下真实访谈记录中提炼 3 到 5 句最具代表性的受访者原话（严格忠实于原文，"
            "不要编造未说过的句子）：\n"
            "- 本轮命题： 命题{}\n"
            "- 受访对象：护士\n"
            "- 访谈记录：" +
                std::string(kTranscript));
  // The long temperature is 0.2 held as a float and widened to double, so the text must be matched
  // digit for digit.
  expect_request(R"({"num_ctx":8192,"num_predict":500,"temperature":0.20000000298023224})",
                 R"({"additionalProperties":false,"properties":{"quotes":)"
                 R"({"items":{"type":"string"},"type":"array"}},"required":["quotes"],)"
                 R"("type":"object"})");
}

TEST_F(InterviewQuotes, AtMostFiveOfTheModelsQuotes) {
  // The code fence around the JSON must be tolerated. The empty third entry takes none of the five
  // places, so 5 is still kept and 6 falls away.
  answer_with("```json\n" + compact({{"quotes", {"1", "2", "", "3", "4", "5", "6"}}}) + "\n```");
  const auto quotes = extract_interview_quotes(kTranscript, "", "", engine());
  EXPECT_EQ(quotes.content, (Texts{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(quotes.ai_powered);
}

TEST_F(InterviewQuotes, AnUnusableAnswerFallsBackToTheSentences) {
  // Starts with the failed calls and adds answers that arrive but cannot be used: an empty list, a
  // wrong key, no usable entry, a string or an array in the wrong place, and text that is no JSON.
  std::vector<test::FakeReply> replies = test::failed_calls();
  for (const Json& answer :
       {Json{{"quotes", Json::array()}}, Json{{"items", {"一句"}}}, Json{{"quotes", {" ", 1}}},
        Json{{"quotes", "一句"}}, Json::array({"一句"})}) {
    replies.push_back(test::chat_reply(compact(answer)));
  }
  replies.push_back(test::chat_reply("不是 JSON"));
  for (test::FakeReply& reply : replies) {
    // Copied before the reply is moved away, since the failure messages still need it.
    const std::string body = reply.body;
    answer_with(std::move(reply));
    const auto quotes = extract_interview_quotes(kTranscript, "", "", engine());
    EXPECT_EQ(quotes.content, sentences) << body;
    EXPECT_FALSE(quotes.ai_powered) << body;
  }
  // One call for each reply: an unusable answer is not followed by a second attempt.
  EXPECT_EQ(calls(), replies.size());
}

}  // namespace
}  // namespace ondrel
