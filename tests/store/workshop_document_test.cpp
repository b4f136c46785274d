/*
 * Pins down the document that a new workshop starts with: its keys, the default of each step, the
 * stamps, the random id and the trimming of the three given texts. The layout is compared with a
 * JSON literal, so adding, dropping or renaming a key in the builder fails here until the literal
 * is changed as well. Numbers are also compared in their written form, because JSON values of
 * different number types can be equal.
 */
#include "store/workshop_document.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/text.hpp"

namespace ondrel {
namespace {

// Every step of a new workshop, key for key.
const char* const kNewStep = R"({
  "canConfirm": false, "candidates": null, "chosen": null, "confirmed": false,
  "customPrototypeImage": null, "discoveryPhoto": null, "feedbackGrid": null, "fields": {},
  "generatedPrompt": null, "guideDraft": null, "guideVersion": 0, "hmwChoice": null,
  "hmwOriginal": null, "hmwRewrites": [],
  "ideas": {"method": "S · 替换", "phase": "start", "scamperQuestion": "", "seed": "",
            "sketches": [], "variants": [], "votes": {}},
  "interviewQuotes": [], "interviewTranscript": "", "needsReview": false, "notes": [],
  "personaChosen": null, "personaDetails": null, "prototypeImage": null, "ready": false,
  "storyApproved": false, "storyboardPanels": [], "studentQuestion": "", "testChecklist": null
})";

// Lists the keys in the order in which the object yields them, so a comparison checks the order as
// well as the names. The expected lists are alphabetical.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(NewWorkshopDocument, HasTheFullLayoutWithItsDefaults) {
  const Json document = new_workshop_document("标题", "队", "甲、乙");
  EXPECT_EQ(keys_of(document),
            (std::vector<std::string>{"artifacts", "createdAt", "engine", "id", "members", "report",
                                      "steps", "teamName", "title", "updatedAt"}));

  const Json step = parse_json(kNewStep).value();
  // Checks the literal itself: a key lost from it by a careless edit is noticed before the steps
  // are compared with it.
  ASSERT_EQ(step.size(), 27u);
  ASSERT_TRUE(document["steps"].is_array());
  ASSERT_EQ(document["steps"].size(), 6u);
  for (const Json& actual : document["steps"]) EXPECT_EQ(actual, step);
  EXPECT_EQ(keys_of(document["steps"][0]).front(), "canConfirm");
  EXPECT_TRUE(document["steps"][0]["ideas"]["votes"].is_object());

  // Ten slots for artifacts, although there are six steps; the two counts are independent.
  const Json ten_nulls = Json::array(
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(document["artifacts"], Json({{"drafts", ten_nulls}, {"saved", ten_nulls}}));
  // The text form tells 11434 from 11434.0, which would compare equal as values.
  EXPECT_EQ(to_compact_json(document["engine"]), R"({"model":"qwen3.5:4b","port":11434})");
  EXPECT_TRUE(document["engine"]["port"].is_number_integer());
  EXPECT_EQ(to_compact_json(document["report"]),
            R"({"confirmed":false,"facts":{},"markdown":null})");

  EXPECT_EQ(document["title"], "标题");
  EXPECT_EQ(document["teamName"], "队");
  EXPECT_EQ(document["members"], "甲、乙");
}

TEST(NewWorkshopDocument, StampsOneTimeAndDrawsAShortRandomId) {
  const Json first = new_workshop_document("", "", "");
  const Json second = new_workshop_document("", "", "");
  ASSERT_TRUE(first["createdAt"].is_string());
  // Equal texts show that both stamps come from one reading of the clock; two readings could
  // differ in their fractions.
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_TRUE(first["createdAt"].get<std::string>().ends_with("+00:00"));
  const std::regex id_form("ws-[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), id_form)) << first["id"];
  EXPECT_TRUE(std::regex_match(new_workshop_id(), id_form));
  // Eight hexadecimal digits allow 4,294,967,296 ids, so two equal draws in a row are very
  // unlikely, though not impossible.
  EXPECT_NE(first["id"], second["id"]);
}

TEST(NewWorkshopDocument, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // The ideographic space U+3000 and the no-break space U+00A0 count as blanks at the ends. A text
  // of nothing but blanks becomes an empty text, not null.
  const Case cases[] = {
      {"\u3000设计课 ", "设计课"},
      {" \t\n\u00a0 ", ""},
      {"甲 乙\u3000丙", "甲 乙\u3000丙"},  // inner blanks stay
      {"\u200b零宽", "\u200b零宽"},        // U+200B is no white space
  };
  for (const Case& c : cases) {
    // Giving one text for all three arguments shows that the title, the team name and the members
    // are trimmed alike.
    const Json document = new_workshop_document(c.given, c.given, c.given);
    EXPECT_EQ(document["title"], c.stored) << c.given;
    EXPECT_EQ(document["teamName"], c.stored) << c.given;
    EXPECT_EQ(document["members"], c.stored) << c.given;
  }
}

}  // namespace
}  // namespace ondrel
