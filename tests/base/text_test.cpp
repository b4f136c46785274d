/*
 * Checks the text helpers for white space, UTF-8, templates, numbers and ids, largely by walking
 * tables of input and expected output. The helpers are plain functions and the tests share no
 * state. The weight lies on edge cases: malformed bytes, values one past a limit, and input of
 * which nothing is left.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(Trim, RemovesExactlyUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\u3000蓝队 ", "蓝队"},
      {" \t\n\v\f\r x \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "x"},
      {"a \u3000 b", "a \u3000 b"},  // inner white space stays
      {"\u200b x", "\u200b x"},      // zero width space is not White_Space
      {"\u3000\u3000", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank(" \u3000\n"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(CodePoints, CountAndCutNeverSplitASequence) {
  const std::string emoji = "😀";
  std::string text;
  for (int i = 0; i < 130; ++i) text += emoji;
  EXPECT_EQ(count_code_points(text), 130u);
  // The emoji takes four bytes, so the cut keeps 120 * 4 = 480 of the 520 bytes; a cut counted in
  // bytes would keep 120.
  EXPECT_EQ(take_code_points(text, 120).size(), 120 * emoji.size());
  EXPECT_EQ(take_code_points("ab", 5), "ab");
  EXPECT_EQ(take_code_points("第一二", 2), "第一");
}

TEST(Utf8, ValidationRefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("ascii 中文 😀"));
  // In order: an overlong NUL, the surrogate U+D800, a value above U+10FFFF, a three-byte sequence
  // cut short, a lone continuation byte, and a byte UTF-8 never uses.
  for (const char* bad :
       {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, IllFormedPartsBecomeOneReplacementCharacterEach) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"报告 ok 😀", "报告 ok 😀"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE6\x8A", r},                      // a cut sequence is one part
      {"\xE6\x8Ax", r + "x"},               // the byte that broke it is read again
      {"\xC0\x80", r + r},                  // overlong: no valid prefix
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
  };
  // After ED only 80 to 9F may follow, so ED, A0 and 80 fail one by one and give three
  // replacements, while F0 9F 98 is a valid start and gives one.
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
  const std::string mixed = "a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(decode_utf8(mixed), U"a\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(encode_utf8(decode_utf8(mixed)), mixed);
}

TEST(FillTemplate, FillsInOnePassFromLeftToRight) {
  // The inserted {} is not scanned again; otherwise "x" would land in it and the last place would
  // stay open.
  EXPECT_EQ(fill_template("{}在{}时，如何应对「{}」？", {"学生", "{}", "x"}),
            "学生在{}时，如何应对「x」？");
  EXPECT_EQ(fill_template("a{}b{}", {"1"}), "a1b{}");
  EXPECT_EQ(fill_template("none", {"1"}), "none");
}

TEST(Numbers, UnsignedDecimalAndPort) {
  EXPECT_EQ(parse_unsigned_decimal("+2"), 2u);
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615"), UINT64_MAX);
  // The last entry is UINT64_MAX plus one: overflow is refused, not wrapped.
  for (const char* bad : {"", "+", "-1", "-0", " 1", "1 ", "1a", "++1", "18446744073709551616"}) {
    EXPECT_FALSE(parse_unsigned_decimal(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_port("+0003456"), 3456);
  EXPECT_EQ(parse_port("65535"), 65535);
  EXPECT_FALSE(parse_port("65536").has_value());
}

TEST(IdFilter, KeepsAsciiLettersDigitsDashAndUnderscore) {
  EXPECT_EQ(filter_id("ws-1a/../_B.中"), "ws-1a_B");
  EXPECT_EQ(filter_id("中文/."), "");
}

}  // namespace
}  // namespace ondrel
