// Reading "label: value" pieces out of free text.

#include "workflow/steps/labeled_values.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace ondrel::test {
namespace {

constexpr std::array<std::string_view, 3> kStepZeroLabels = {"目标用户", "具体场景", "遇到的问题"};
constexpr std::array<std::string_view, 2> kLongLabelFirst = {"目标用户", "目标"};
constexpr std::array<std::string_view, 2> kShortLabelFirst = {"目标", "目标用户"};
constexpr std::array<std::string_view, 2> kQuestionLabelSecond = {"目标", "目标是什么"};

using Pairs = std::vector<LabeledValue>;

TEST(ParseLabeledValues, ReadsLabelsSeparatorsAndPieces) {
  struct Case {
    const char* text;
    std::span<const std::string_view> labels;
    Pairs expected;
  };
  const Case cases[] = {
      // Separators between label and value.
      {"目标用户：护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"目标用户:护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"目标用户为护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"目标用户是护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"目标用户护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"  目标用户 ：  护士  ", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"目标用户：：护士", kStepZeroLabels, {{"目标用户", "：护士"}}},  // one colon only
      // Bullets and hyphens: hyphens go first.
      {"- 目标用户：护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"--• 目标用户：护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"• 目标用户：护士", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"•-目标用户：护士", kStepZeroLabels, {}},
      // Questions count only without a separator.
      {"目标用户是什么人群", kStepZeroLabels, {}},
      {"目标用户吗", kStepZeroLabels, {}},
      {"目标用户如何定义", kStepZeroLabels, {}},
      {"目标用户有哪些?", kStepZeroLabels, {}},
      {"目标用户：是谁？", kStepZeroLabels, {{"目标用户", "是谁？"}}},
      // A question for one label leaves the piece to the next.
      {"目标是什么：提升效率", kQuestionLabelSecond, {{"目标是什么", "提升效率"}}},
      // Placeholders and empty values end the piece.
      {"目标用户：无", kStepZeroLabels, {}},
      {"目标用户：暂无", kStepZeroLabels, {}},
      {"目标用户：不知道。", kStepZeroLabels, {}},
      {"目标用户：未提供", kStepZeroLabels, {}},
      {"目标用户：待补充", kStepZeroLabels, {}},
      {"目标用户：", kStepZeroLabels, {}},
      {"目标用户", kStepZeroLabels, {}},
      {"目标用户：未知", kStepZeroLabels, {{"目标用户", "未知"}}},  // not on this list
      // Trailing full-width marks in any number and mix.
      {"目标用户：护士。！。", kStepZeroLabels, {{"目标用户", "护士"}}},
      {"目标用户：护士! ", kStepZeroLabels, {{"目标用户", "护士!"}}},
      {"目标用户：护士 。 ", kStepZeroLabels, {{"目标用户", "护士"}}},
      // Pieces.
      {"目标用户：护士，具体场景：夜班",
       kStepZeroLabels,
       {{"目标用户", "护士"}, {"具体场景", "夜班"}}},
      {"具体场景：夜班;目标用户：护士\n遇到的问题：交接乱；",
       kStepZeroLabels,
       {{"具体场景", "夜班"}, {"目标用户", "护士"}, {"遇到的问题", "交接乱"}}},
      {"目标用户：护士、具体场景：夜班", kStepZeroLabels, {{"目标用户", "护士、具体场景：夜班"}}},
      {"目标用户：护士。具体场景：夜班", kStepZeroLabels, {{"目标用户", "护士。具体场景：夜班"}}},
      {"目标用户：护士\r\n具体场景：夜班",
       kStepZeroLabels,
       {{"目标用户", "护士"}, {"具体场景", "夜班"}}},
      {"目标用户：甲,目标用户：乙", kStepZeroLabels, {{"目标用户", "甲"}, {"目标用户", "乙"}}},
      {"我们的目标用户是护士", kStepZeroLabels, {}},
      {"", kStepZeroLabels, {}},
      {",,\n；", kStepZeroLabels, {}},
      // Labels are tried in list order.
      {"目标用户：护士", kLongLabelFirst, {{"目标用户", "护士"}}},
      {"目标用户：护士", kShortLabelFirst, {{"目标", "用户：护士"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_labeled_values(c.text, c.labels), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ondrel::test
