// The parser and the writers against the implementation they replaced (kept in
// tests/support/json_reference): the same refusals, the same values with the
// same kind of every number, and the same bytes written.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/json_reference.hpp"

namespace ondrel {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The bytes of `text`, with everything outside printable ASCII as \xNN.
std::string shown(std::string_view text) {
  // Escapes the backslash too, so that four literal characters \xff in the input cannot be
  // mistaken for one escaped byte. The cut at 300 counts output characters and may fall inside an
  // escape.
  std::string out;
  for (const char c : text) {
    // Plain char may be signed: byte 0xE9 would then be negative and index kHex out of range. As
    // unsigned it gives 0xE9 >> 4 = 14, 'e', and 0xE9 & 0xF = 9, so "\xe9".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out.size() > 300 ? out.substr(0, 300) + "..." : out;
}

// Both writers give the reference's bytes for `value`.
void expect_same_writing(const Json& value, std::string_view context) {
  // Both checks are EXPECT, so a difference in the compact form still lets the pretty form be
  // compared and reported.
  EXPECT_EQ(to_compact_json(value), reference::to_compact_json(value)) << shown(context);
  EXPECT_EQ(to_pretty_json(value), reference::to_pretty_json(value)) << shown(context);
}

// What the partial parse keeps of the generated documents, whose keys are
// mostly "k0" to "k2": one member whole, one with only a member of its own.
constexpr JsonKeepMember kInnerMembers[] = {{"k2"}};
// Used under "k1" only. A member entry without a nested JsonKeep, such as "k2" here, keeps its
// value uncut.
constexpr JsonKeep kInnerKeep{kInnerMembers};
constexpr JsonKeepMember kOuterMembers[] = {{"k0"}, {"k1", &kInnerKeep}};
// For example {"k0":[1],"k1":{"k0":1,"k2":2},"k2":3} is cut to {"k0":[1],"k1":{"k2":2}}: the outer
// "k2" is dropped because only the inner list names it.
constexpr JsonKeep kTestKeep{kOuterMembers};

// `value` cut down to what `keep` names, from the whole tree.
Json kept_part(const Json& value, const JsonKeep& keep) {
  // An array uses up no level of `keep`: each item is cut by the same list, so [{"k2":1}] at the
  // top becomes [{}] and keeps its length.
  if (value.is_array()) {
    Json items = Json::array();
    for (const Json& item : value) items.push_back(kept_part(item, keep));
    return items;
  }
  // A scalar stays as it is even where `keep` expects an object, so "k1":5 remains 5.
  if (!value.is_object()) return value;
  Json members = Json::object();
  // Walks the names to keep rather than the members of `value`; a name that is absent adds
  // nothing, not even a null.
  for (const JsonKeepMember& member : keep.members) {
    if (const Json* found = find_key(value, member.key))
      members[std::string(member.key)] = member.keep ? kept_part(*found, *member.keep) : *found;
  }
  return members;
}

// The partial parse agrees with the whole one on `text` (read in place and
// copied first), and tells its file form.
void expect_same_partial_parse(std::string_view text, const Result<Json>& whole) {
  // One parser for every text, as a list has for its files.
  static JsonDocumentParser parser;
  // This copy asks for no spare room behind the text, unlike `padded`, so the pair exercises both
  // ways the parser can take its input.
  const std::string exact(text);
  std::string padded;
  // The reserve has to come before the assign: an assign that fits the capacity does not
  // reallocate, so the kJsonParsePadding spare bytes stay available behind the text.
  padded.reserve(text.size() + kJsonParsePadding);
  padded.assign(text);
  const std::string* const inputs[] = {&exact, &padded};
  for (const std::string* text_in : inputs) {
    const std::string& input = *text_in;
    const Result<Json> kept = parser.parse_kept(input, kTestKeep);
    // ASSERT leaves this helper at once, since *kept below may only be read when the partial parse
    // succeeded. The caller carries on.
    ASSERT_EQ(kept.ok(), whole.ok()) << shown(text);
    if (!whole.ok()) {
      // A refusal must carry the very message of the whole parse, even when the broken place lies
      // in a member that would have been dropped.
      EXPECT_EQ(kept.error(), whole.error()) << shown(text);
      // The parser is shared between calls, so a true left over from an earlier text would show up
      // here.
      EXPECT_FALSE(parser.last_in_pretty_form()) << shown(text);
      continue;
    }
    EXPECT_TRUE(reference::same_json(*kept, kept_part(*whole, kTestKeep)))
        << shown(text) << "\n  kept: " << reference::to_compact_json(*kept);
    // The flag speaks of the complete text, not of the kept part: a document in file form counts
    // as such even when most of its members are dropped. Hence the comparison with the whole tree
    // written out.
    EXPECT_EQ(parser.last_in_pretty_form(), to_pretty_json(*whole) == text) << shown(text);
  }
  if (!whole.ok()) return;
  // Most inputs are not in file form, so the accepted value is written out and read again;
  // otherwise the true answer of the flag would seldom be tested.
  const std::string file_form = to_pretty_json(*whole);
  ASSERT_TRUE(parser.parse_kept(file_form, kTestKeep).ok()) << shown(file_form);
  EXPECT_TRUE(parser.last_in_pretty_form()) << shown(file_form);
}

// Both parsers agree on `text`; returns whether it was accepted.
bool expect_same_parse(std::string_view text) {
  // The reference comes first as the yardstick. The partial parse is then held against parse_json,
  // and parse_json against the reference, so agreement on all three follows from two comparisons.
  const Result<Json> expected = reference::parse_json(text);
  const Result<Json> actual = parse_json(text);
  expect_same_partial_parse(text, actual);
  // These are EXPECT because ASSERT needs a function returning void, and this one reports
  // acceptance to its callers.
  EXPECT_EQ(actual.ok(), expected.ok())
      << shown(text) << "\n  reference: " << (expected.ok() ? "accepted" : expected.error())
      << "\n  parser: " << (actual.ok() ? "accepted" : actual.error());
  // A disagreement also ends here and counts as refused; going on would dereference a result that
  // holds no value.
  if (!actual.ok() || !expected.ok()) {
    if (!actual.ok()) {
      // Only the presence of a message is required. Its wording may differ from the reference's,
      // unlike between the partial and the whole parse.
      EXPECT_FALSE(actual.error().empty()) << shown(text);
    }
    return false;
  }
  // same_json is used instead of ==, because == on Json values calls 1 and 1.0 equal, and the kind
  // of a number is part of what has to match.
  EXPECT_TRUE(reference::same_json(*actual, *expected))
      << shown(text) << "\n  reference: " << reference::to_compact_json(*expected)
      << "\n  parser:    " << reference::to_compact_json(*actual);
  // Runs on the parser's value, so parsing and writing are checked as one round for each accepted
  // text.
  expect_same_writing(*actual, text);
  return true;
}

TEST(JsonDifferential, TrickyInputs) {
  // No verdicts are listed, since the reference supplies them. Literals holding a NUL need the sv
  // suffix: "{}\0"sv is three bytes, while a conversion from a plain literal would stop after
  // "{}". Some numbers sit on rounding edges: 1.7976931348623158e308 still rounds to the largest
  // double, but ending in 9 it overflows; 2.4703282292062328e-324 is just over half the smallest
  // subnormal and so does not round to zero.
  const std::string_view cases[] = {
      // blanks and what is not exactly one value
      "",
      " ",
      "\t\r\n",
      "{}",
      " {} ",
      "\t[]\r\n",
      "{} {}",
      "{}x",
      "{},",
      "[]]",
      "[[]",
      "{",
      "}",
      "\v{}",
      "\f{}",
      "\xC2\xA0{}",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF",
      "{}\xEF\xBB\xBF",
      // NUL bytes anywhere
      "\0"sv,
      "{}\0"sv,
      "{}\0\xff\xfejunk"sv,
      "\0{}"sv,
      "[1\0]"sv,
      "\"a\0b\""sv,
      "{\"a\0\":1}"sv,
      "{\"title\":\"nul\"}\0\xff\xfejunk"sv,
      // atoms
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "truex",
      "True",
      "NULL",
      "[true,false,null]",
      "[truefalse]",
      "nan",
      "NaN",
      "Infinity",
      "-Infinity",
      // structure
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1,}",
      "{,\"a\":1}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "{\"a\"}",
      "[\"a\":1]",
      "{'a':1}",
      "[1]x",
      "[]{}",
      "[{]}",
      "{\"a\":[}]",
      // duplicate keys
      R"({"a":1,"a":2})",
      R"({"a":{"x":1},"b":0,"a":[true]})",
      R"({"a":1,"b":2,"a":3,"b":null})",
      // strings and escapes
      R"("")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000")",
      R"("\u001f\u007f\u0080")",
      R"("\uFFFF")",
      R"("\u00e9\u4E2D")",
      R"("\ud83d\ude00")",
      R"("\uD83D\uDE00")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800\ud800")",
      R"("\udc00\ud800")",
      R"("\ude00\ud83d")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\x41")",
      R"("\a")",
      R"("\U0041")",
      R"("\)",
      "\"abc",
      "\"\x01\"",
      "\"\x1f\"",
      "\"\x7f\"",
      "\"\t\"",
      "\"\n\"",
      "\"行 ☃ 😀\"",
      R"({"\u0000":1,"\u0000\u0000":2})",
      // invalid UTF-8
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF8\x88\x80\x80\x80\"",
      "\"\xC2\"",
      "\"\xE4\xB8\"",
      "\"\x80\"",
      "[\xFF]",
      "\xFF",
      "{\"\xC3\":1}",
      // numbers
      "0",
      "-0",
      "-0.0",
      "0.0",
      "-0e0",
      "-0E+1",
      "0e-0",
      "1.0",
      "1e2",
      "1E2",
      "1e+2",
      "1e-2",
      "-5",
      "01",
      "-01",
      "00",
      "1.",
      ".5",
      "-.5",
      "+1",
      "1e",
      "1e+",
      "-",
      "--1",
      "1.5e3.2",
      "0x10",
      "1_000",
      "[-0,0,-0]",
      "[0,-0,1,-0]",
      R"({"k":-0})",
      "[-0 ]",
      "[-0\n]",
      "-0 ",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "-18446744073709551616",
      "99999999999999999999999999999999999999",
      "[18446744073709551616,-0,1]",
      R"({"big":100000000000000000000,"z":-0})",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "1e309",
      "-1e309",
      "1e400",
      "4.9e-324",
      "2.4703282292062328e-324",
      "1e-400",
      "-1e-400",
      "2.2250738585072014e-308",
      "0.1",
      "0.30000000000000004",
      "123456789012345678901234567890",
      "1e00000000000000000000001",
      "0e99999999999999999999",
      "1e-99999999999999999999",
      "1.00000000000000011102230246251565404236316680908203125",
      "0.000000000000000000000000000000000000000000001",
      // inside strings nothing is a number, a nesting or a NUL candidate
      R"(["-0","[[[[","{\"-0\":-1}"])",
      R"({"a-0":"x-0","-0":[-0.5,-0e1]})",
      R"(["a\"-0",-0])",
      R"(["\\",-0])",
  };
  // The returned verdict is ignored: accepted and refused are both fine here as long as the
  // parsers agree.
  for (const std::string_view text : cases) expect_same_parse(text);
}

TEST(JsonDifferential, FileFormIsToldByteForByte) {
  // Each text is valid JSON and the flag says whether writing its value gives the same bytes.
  // {"b":1,"a":2} fails because keys are written sorted, a repeated key because one member is
  // left, 1e5 because it is written as 100000.0, and 18446744073709551616 because it is one past
  // the unsigned 64-bit range and is read as a float.
  const struct {
    std::string_view text;
    bool file_form;
  } cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}", true},
      {"{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}\n", false},
      {" {}", false},
      {"{\n\t\"a\": 1\n}", false},
      {"{\n  \"a\":1\n}", false},
      {"{\n  \"b\": 1,\n  \"a\": 2\n}", false},
      {"{\n  \"a\": 1,\n  \"a\": 1\n}", false},
      {"{}", true},
      {"[]", true},
      {"[\n]", false},
      {"{ }", false},
      {"[\n  1.0,\n  -2,\n  18446744073709551615\n]", true},
      {"[\n  1.00\n]", false},
      {"[\n  1e5\n]", false},
      {"[\n  100000.0\n]", true},
      {"[\n  -0\n]", false},
      {"[\n  -0.0\n]", true},
      {"[\n  18446744073709551616\n]", false},
      {"\"é\"", true},
      {"\"\\u00e9\"", false},
      {"\"\\/\"", false},
      {"\"\\u001f\\n\\\"\\\\\"", true},
      {"\"\\u001F\"", false},
      {"\"\\u0007\"", true},
      {"\"\\b\"", true},
      {"{\n  \"a\\\\\": \"\\\\\"\n}", true},
  };
  JsonDocumentParser parser;
  for (const auto& [text, file_form] : cases) {
    // The returned value matters here: a text that was refused would say nothing about the file
    // form.
    ASSERT_TRUE(expect_same_parse(text)) << shown(text);
    const std::string input(text);
    ASSERT_TRUE(parser.parse_kept(input, kTestKeep).ok()) << shown(text);
    // expect_same_parse has compared the flag only with what to_pretty_json writes. The verdict by
    // hand also catches a change of layout that the writer and the flag share.
    EXPECT_EQ(parser.last_in_pretty_form(), file_form) << shown(text);
  }
}

TEST(JsonDifferential, InvalidUtf8AtEveryPositionOfAShortString) {
  // Holds characters of one, two, three and four UTF-8 bytes, 11 bytes between the quotes, so a
  // bad byte can land at each place within a sequence.
  const std::string base = "\"aé中😀b\"";
  // The ends of the continuation range (80, BF), lead bytes of two to four byte sequences, and
  // bytes that occur nowhere in UTF-8 (C0, C1, F5, F8, FE, FF). None is ASCII, so no quote or
  // backslash can arise.
  const unsigned char bad[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                               0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::size_t accepted = 0;
  // Runs from 1 to 11, which leaves both quotes in place: what is tested is bad text inside a
  // string, not a broken string.
  for (std::size_t at = 1; at + 1 < base.size(); ++at) {
    for (const unsigned char byte : bad) {
      std::string replaced = base;
      // Overwriting can leave valid text: at index 3 the byte 80 turns é (C3 A9) into C3 80,
      // another two-byte character.
      replaced[at] = static_cast<char>(byte);
      std::string inserted = base;
      inserted.insert(at, 1, static_cast<char>(byte));
      for (const std::string& value : {replaced, inserted}) {
        // The bool adds 0 or 1.
        accepted += expect_same_parse(value);
        // The same bytes as key and as value, because member names must follow the same UTF-8
        // rule.
        accepted += expect_same_parse("{" + value + ":" + value + "}");
        // Strings the server builds itself go to the writers unchecked.
        const Json text = value.substr(1, value.size() - 2);
        // `text` is made from the bytes between the quotes without parsing, so the writers meet
        // invalid UTF-8 that the parser would have refused.
        expect_same_writing(text, value);
        // The double braces build an object with one member, which takes the bytes through the
        // writing of keys as well.
        expect_same_writing(Json{{text.get<std::string>(), text}}, value);
      }
    }
  }
  // Replacing a continuation byte by another can keep the text valid.
  EXPECT_GT(accepted, 0u);
}

TEST(JsonDifferential, NestingAt127And128Levels) {
  // 127 is the deepest nesting accepted; the depths lie on both sides of that edge, with 1100 far
  // beyond it.
  for (const int depth : {1, 126, 127, 128, 129, 1100}) {
    const std::string d = std::to_string(depth);
    expect_same_parse(std::string(depth, '[') + std::string(depth, ']'));
    // With a scalar inside, the innermost array is no longer empty, which could be counted
    // differently from "[]" at the edge.
    expect_same_parse(std::string(depth, '[') + "1" + std::string(depth, ']'));
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"k\":";
    // The negative zero at the bottom checks that its float kind survives at the deepest accepted
    // level.
    objects += "-0";
    objects += std::string(depth, '}');
    expect_same_parse(objects);
    std::string mixed;
    for (int i = 0; i < depth; ++i) mixed += i % 2 ? "{\"a\":" : "[0,";
    for (int i = depth - 1; i >= 0; --i) mixed += i % 2 ? "}" : "]";
    expect_same_parse(mixed);
    // Too deep and broken as well.
    expect_same_parse(std::string(depth, '[') + std::string(depth - 1, ']'));
  }
}

// A random document, written as text, with the features the rules are about.
class DocumentGenerator {
 public:
  // A fixed seed repeats the same documents from run to run. Another standard library may produce
  // others, since the mapping done by uniform_int_distribution is left to the implementation.
  explicit DocumentGenerator(unsigned seed) : random_(seed) {}

  // The result is one valid JSON value: the helpers below write only complete tokens, and blanks
  // only where JSON allows them.
  std::string document() {
    std::string out;
    blanks(out);
    value(out, 0);
    blanks(out);
    return out;
  }

  // `text` with one random byte deleted, inserted or replaced.
  std::string mutated(std::string text) {
    static constexpr char kBytes[] = {'"', '\\', '-', '0', '[',  ']',    '{',    '}',    ':',   ',',
                                      'e', '.',  'u', ' ', '\0', '\x80', '\xff', '\xed', '\xf0'};
    // The position may equal the size. An insertion then appends, while deleting or replacing
    // finds no byte there and leaves the text unchanged. The + 1 also keeps pick from getting 0
    // for an empty text.
    const std::size_t at = pick(text.size() + 1);
    const char byte = kBytes[pick(sizeof kBytes)];
    switch (pick(3)) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        text.insert(at, 1, byte);
        break;
      default:
        if (at < text.size()) text[at] = byte;
    }
    return text;
  }

 private:
  // Gives 0 to n - 1. `n` must be at least 1, because 0 - 1 wraps round to the largest size_t.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  void blanks(std::string& out) {
    // The empty string stands twice, so a third of the draws add nothing.
    static constexpr const char* kBlanks[] = {"", "", " ", "\n  ", "\t", "\r\n"};
    out += kBlanks[pick(std::size(kBlanks))];
  }

  void value(std::string& out, int depth) {
    // Cases 0 and 1 nest, the others do not. From depth 7 on the choice is 2 + pick(3), that is 2
    // to 4, so recursion ends and at most 7 containers nest, well under the limit of 127.
    switch (depth > 6 ? 2 + pick(3) : pick(5)) {
      case 0: {
        out += '[';
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          blanks(out);
          value(out, depth + 1);
          blanks(out);
        }
        out += ']';
        break;
      }
      case 1: {
        out += '{';
        // Up to three members. A key is arbitrary one time in three and otherwise "k0" to "k2",
        // the names kTestKeep looks for. The void() in the second arm gives both arms of the
        // conditional the same type.
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          blanks(out);
          // Few distinct keys, so that some repeat.
          pick(3) == 0 ? string(out) : (out += "\"k" + std::to_string(pick(3)) + "\"", void());
          blanks(out);
          out += ':';
          blanks(out);
          value(out, depth + 1);
        }
        out += '}';
        break;
      }
      case 2:
        string(out);
        break;
      case 3:
        number(out);
        break;
      default: {
        static constexpr const char* kAtoms[] = {"true", "false", "null"};
        out += kAtoms[pick(3)];
      }
    }
  }

  void string(std::string& out) {
    static constexpr const char* kPieces[] = {"a",
                                              "Zz",
                                              " ",
                                              "-0",
                                              "[",
                                              "{",
                                              "é",
                                              "中文",
                                              "😀",
                                              "\\n",
                                              "\\\"",
                                              "\\\\",
                                              "\\/",
                                              "\\b",
                                              "\\f",
                                              "\\r",
                                              "\\t",
                                              "\\u0000",
                                              "\\u001F",
                                              "\\u00e9",
                                              "\\u4e2d",
                                              "\\ud83d\\ude00",
                                              "\\uDBFF\\uDFFF",
                                              "\x7f",
                                              "\\u007f"};
    out += '"';
    const std::size_t n = pick(6);
    for (std::size_t i = 0; i < n; ++i) out += kPieces[pick(std::size(kPieces))];
    out += '"';
  }

  void number(std::string& out) {
    static constexpr const char* kEdges[] = {"0",
                                             "-0",
                                             "-0.0",
                                             "1",
                                             "-1",
                                             "9223372036854775807",
                                             "9223372036854775808",
                                             "-9223372036854775808",
                                             "-9223372036854775809",
                                             "18446744073709551615",
                                             "18446744073709551616",
                                             "184467440737095516150",
                                             "4.9e-324",
                                             "1.7976931348623157e308",
                                             "1e-400",
                                             "0.1",
                                             "2.5E+3",
                                             "-1.5e-7",
                                             "1e15",
                                             "1e16",
                                             "123.456"};
    // Two numbers in three come from the edges, because random digits would rarely hit a value
    // such as 2^64 exactly.
    if (pick(3) > 0) {
      out += kEdges[pick(std::size(kEdges))];
      return;
    }
    if (pick(2)) out += '-';
    // The first digit is 1 to 9, since JSON allows no leading zero. With up to 21 more digits the
    // integers reach past the 20 digits of the largest unsigned 64-bit value.
    out += static_cast<char>('1' + pick(9));
    const std::size_t digits = pick(22);
    for (std::size_t i = 0; i < digits; ++i) out += static_cast<char>('0' + pick(10));
    if (pick(4) == 0) out += "." + std::to_string(pick(1000));
    // The exponent stops at 279: with 22 digits before it the value stays below 1e22 * 1e279 =
    // 1e301, so it is finite and the document remains acceptable.
    if (pick(4) == 0) out += "e" + std::string(pick(2) ? "-" : "") + std::to_string(pick(280));
  }

  // Advanced by each pick, so adding or removing a draw changes what is generated after it.
  std::mt19937 random_;
};

TEST(JsonDifferential, GeneratedDocumentsAndTheirMutations) {
  DocumentGenerator generate(20260101);
  std::size_t accepted = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = generate.document();
    // An unmutated document has to be accepted; a refusal by both parsers would mean the generator
    // had left the grammar, and the test stops.
    ASSERT_TRUE(expect_same_parse(text)) << shown(text);
    // The conditional yields the counter itself, which is then incremented. 3000 documents with 3
    // mutations each give 9000 counted verdicts; the near misses below are not counted.
    for (int m = 0; m < 3; ++m) (expect_same_parse(generate.mutated(text)) ? accepted : refused)++;
    // Near misses of the file form.
    expect_same_parse(generate.mutated(to_pretty_json(*parse_json(text))));
  }
  // The mutations reach both sides of the rules.
  EXPECT_GT(accepted, 500u);
  EXPECT_GT(refused, 500u);
}

TEST(JsonDifferential, WritersOnValuesBuiltInCode) {
  const double inf = std::numeric_limits<double>::infinity();
  // Includes what parsing cannot deliver: NaN, the infinities and binary values have no JSON
  // literal, yet code can build them and hand them to the writers.
  const Json values[] = {Json(std::nan("")),
                         Json(inf),
                         Json(-inf),
                         Json(-0.0),
                         Json(0.0),
                         Json(1e15),
                         Json(1e16),
                         Json(1e-5),
                         Json(1e-4),
                         Json(0.0001234),
                         Json(123456789012345680.0),
                         Json(1.0 / 3),
                         Json(std::numeric_limits<double>::denorm_min()),
                         Json(std::numeric_limits<double>::max()),
                         Json(std::numeric_limits<double>::lowest()),
                         Json(static_cast<double>(0.35f)),
                         Json(std::numeric_limits<std::int64_t>::min()),
                         Json(std::numeric_limits<std::int64_t>::max()),
                         Json(std::numeric_limits<std::uint64_t>::max()),
                         Json(-1),
                         Json(0u),
                         Json::binary({1, 2, 255}),
                         Json::binary({}, 7),
                         Json::binary({0}, 200),
                         Json{{"b", Json::binary({1})}, {"a", {Json::binary({})}}},
                         Json::object(),
                         Json::array(),
                         Json::parse(R"({"a":[[],{},[{}],{"x":[]}],"b":{"c":{"d":[1,[2,[3]]]}}})"),
                         Json(nullptr),
                         Json(true),
                         Json(false),
                         Json(std::string("\0\x01\x1f\x7f", 4))};
  // These values have no source text, so the reference's output serves to name them in a failure.
  for (const Json& value : values) expect_same_writing(value, reference::to_compact_json(value));

  // Every byte that needs an escape, at every offset of the bulk scan.
  for (int c = 0; c < 0x80; ++c) {
    // All 128 ASCII values are tried, also those needing no escape. The text is filled anew each
    // time, so exactly one position is special and a wrong offset shows.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text[at] = static_cast<char>(c);
      // Key and value are the same text, so one call covers both places where strings are escaped.
      expect_same_writing(Json{{text, text}}, text);
    }
  }
}

}  // namespace
}  // namespace ondrel
