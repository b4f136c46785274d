/*
 * Holds the JSON layer to expectations written out by hand. Text goes through parse_json, which
 * yields a value or an error, and the tests then look at the kinds of the parsed numbers, at the
 * bytes the two writers give back and at what the reader helpers find. The readers take pointers,
 * so a lookup that found nothing can be passed straight on and reads as absent.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(ParseJson, AcceptsOneValueWithBlanksAround) {
  for (const char* text : {"{}", " [1,2] ", "\t\"x\"\r\n", "null", "0", "true"}) {
    EXPECT_TRUE(parse_json(text).ok()) << text;
  }
}

TEST(ParseJson, RefusesWhatIsNotExactlyOneValue) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes from a NUL onward; without it "{}\0" would shrink to "{}" and be
  // accepted.
  const std::string_view cases[] = {
      "",                    // nothing
      "{} {}",               // two values
      "{}x",                 // text after the value
      "\xEF\xBB\xBF{}",      // byte-order mark
      "\"\xFF\"",            // invalid UTF-8
      "\"\\ud800\"",         // lone high surrogate
      "\"\\udc00\"",         // lone low surrogate
      "{\"a\":1,}",          // trailing comma
      "\v{}",                // vertical tab is no JSON blank
      "{}\0"sv,              // a NUL byte after the value
      "{}\0\xff\xfejunk"sv,  // and whatever follows it
      "[1\0]"sv,             // a NUL byte inside the value
      "\"a\0\""sv,           // a raw NUL inside a string
  };
  for (const std::string_view text : cases) EXPECT_FALSE(parse_json(text).ok()) << text;
  EXPECT_FALSE(parse_json("").error().empty());
}

TEST(ParseJson, LimitsNestingTo127Levels) {
  // One level decides: 127 open arrays pass and 128 do not.
  EXPECT_TRUE(parse_json(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_FALSE(parse_json(std::string(128, '[') + std::string(128, ']')).ok());
  // Brackets inside texts do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(500, '[') + "\"]").ok());
}

TEST(ParseJson, KeepsNumberKindsApart) {
  const Json value =
      parse_json(
          R"([0, -0, -0.0, 1.0, 1e2, -5, 18446744073709551615, 18446744073709551616, {"k": -0}])")
          .value();
  // is_number_unsigned is the narrow check for 0; is_number_integer would hold for signed and
  // unsigned alike.
  EXPECT_TRUE(value[0].is_number_unsigned());
  EXPECT_TRUE(value[1].is_number_float());
  // Negative zero becomes a float because an integer cannot carry the sign, and the sign bit
  // proves that it was kept.
  EXPECT_TRUE(std::signbit(value[1].get<double>()));
  EXPECT_TRUE(value[2].is_number_float());
  EXPECT_TRUE(value[3].is_number_float());
  EXPECT_TRUE(value[4].is_number_float());
  EXPECT_TRUE(value[5].is_number_integer());
  EXPECT_TRUE(value[6].is_number_unsigned());
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it falls back
  // to a float.
  EXPECT_TRUE(value[7].is_number_float());
  EXPECT_TRUE(value[8]["k"].is_number_float());
  EXPECT_FALSE(as_non_negative_integer(&value[1]).has_value());
  EXPECT_EQ(as_non_negative_integer(&value[0]), 0u);
  EXPECT_FALSE(as_non_negative_integer(&value[5]).has_value());
  // The literal's kind decides, not its value: 1.0 is whole, yet it is not read as an integer.
  EXPECT_FALSE(as_non_negative_integer(&value[3]).has_value());
}

TEST(JsonReaders, IntegerReadersTakeOnlyIntegerLiteralsInTheirRange) {
  constexpr auto kNone = std::nullopt;
  // Each literal has one expected answer per reader. 9223372036854775808 is 2^63, which fits the
  // unsigned range but not the signed one, while -5 is the reverse.
  struct Case {
    const char* literal;
    std::optional<std::uint64_t> non_negative;
    std::optional<std::int64_t> signed_integer;
  } cases[] = {
      {"0", 0u, 0},
      {"120", 120u, 120},
      {"-5", kNone, -5},
      {"-0", kNone, kNone},
      {"90.0", kNone, kNone},
      {"1e2", kNone, kNone},
      {"\"120\"", kNone, kNone},
      {"true", kNone, kNone},
      {"null", kNone, kNone},
      {"9223372036854775807", 9223372036854775807u, 9223372036854775807},
      {"9223372036854775808", 9223372036854775808u, kNone},
      {"18446744073709551615", 18446744073709551615u, kNone},
      {"18446744073709551616", kNone, kNone},
      {"-9223372036854775808", kNone, std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", kNone, kNone},
  };
  for (const Case& c : cases) {
    const Json value = parse_json(c.literal).value();
    EXPECT_EQ(as_non_negative_integer(&value), c.non_negative) << c.literal;
    EXPECT_EQ(as_signed_integer(&value), c.signed_integer) << c.literal;
  }
  // A null pointer is what find_key gives for a missing key.
  EXPECT_EQ(as_signed_integer(nullptr), kNone);
}

TEST(JsonWriters, PrettyFormMatchesTheFileLayout) {
  const Json doc =
      parse_json(R"({"b":[],"a":{"x":"行\n\t\u0001/\u007f\"\\"},"c":{},"d":[1,null,true]})")
          .value();
  EXPECT_EQ(to_pretty_json(doc),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": \"行\\n\\t\\u0001/\x7f\\\"\\\\\"\n"
            "  },\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    1,\n"
            "    null,\n"
            "    true\n"
            "  ]\n"
            "}");
  // A raw literal cannot spell byte 7F as an escape, so an ordinary literal stands between the two
  // raw ones.
  EXPECT_EQ(to_compact_json(doc), R"({"a":{"x":"行\n\t\u0001/)"
                                  "\x7f"
                                  R"(\"\\"},"b":[],"c":{},"d":[1,null,true]})");
}

TEST(JsonWriters, FloatsPrintInShortestRoundTripForm) {
  // The float is widened first, so the shortest form has to identify the double: 0.35 would read
  // back as a different one.
  EXPECT_EQ(to_compact_json(Json(static_cast<double>(0.35f))), "0.3499999940395355");
  EXPECT_EQ(to_compact_json(Json(static_cast<double>(0.2f))), "0.20000000298023224");
  EXPECT_EQ(to_compact_json(Json(0.25)), "0.25");
  EXPECT_EQ(to_compact_json(Json(8080.0)), "8080.0");
  EXPECT_EQ(to_compact_json(Json(std::nan(""))), "null");
}

TEST(JsonWriters, KeysSortByUtf8Bytes) {
  // The first bytes of the three longer names are E9, E4 and E7, so they are written in the order
  // E4, E7, E9, after the ASCII keys.
  Json doc = Json::object();
  doc["项目名称"] = 1;
  doc["一句原话"] = 2;
  doc["确认HMW"] = 3;
  doc["ab"] = 4;
  doc["a"] = 5;
  EXPECT_EQ(to_compact_json(doc), R"({"a":5,"ab":4,"一句原话":2,"确认HMW":3,"项目名称":1})");
}

TEST(JsonReaders, NeverThrowAndReadWrongKindsAsAbsent) {
  const Json doc =
      parse_json(R"({"steps":[{"fields":{"a/b":"x","n":1}}],"s":"t","list":[1]})").value();
  // In a path a text names a member and a size_t an array item. The slash in "a/b" is part of the
  // key, not a separator.
  EXPECT_EQ(text_at(doc, {"steps", std::size_t{0}, "fields", "a/b"}), "x");
  // "n" exists but is a number, so the given fallback is returned.
  EXPECT_EQ(text_at(doc, {"steps", std::size_t{0}, "fields", "n"}, "d"), "d");
  EXPECT_EQ(text_at(doc, {"steps", std::size_t{3}, "fields"}), "");
  EXPECT_EQ(text_at(doc, {"s", "x"}), "");
  EXPECT_EQ(find_path(Json(42), {"a"}), nullptr);
  EXPECT_EQ(find_path(doc, {"list", std::size_t{1}}), nullptr);
  // The text "0" does not count as an index, even though the list has an item 0.
  EXPECT_EQ(find_path(doc, {"list", "0"}), nullptr);
  // An empty path gives the address of the document itself, not of a copy.
  EXPECT_EQ(find_path(doc, {}), &doc);
  EXPECT_FALSE(is_true(find_key(doc, "s")));
  // The pointer leads into a temporary document, which lives until the end of the full expression,
  // long enough for is_true.
  EXPECT_TRUE(is_true(find_key(parse_json(R"({"c":true})").value(), "c")));
}

}  // namespace
}  // namespace ondrel
