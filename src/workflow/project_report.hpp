#pragma once

// The project report, the seventh stage of a workshop: the gate that keeps it
// closed until the six working steps are confirmed, the document readers it
// shares with the template, the evidence the language model writes from, and
// the generator that falls back to the fixed template.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "workflow/generated_content.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {

// The two answers of a closed report gate (both sent with 403).
inline constexpr std::string_view kReportGateClosedForGeneration =
    "请先完成并确认前六步，再生成项目报告。";
inline constexpr std::string_view kReportGateClosedForEditing = "请先确认前六步。";

// What the report shows for a fact the group has not given.
inline constexpr std::string_view kMissingReportFact = "待补";

// The step gate past the report stage: open only when each of steps 0 to 5 is
// an object with `confirmed` the JSON value true (the text "true" or the
// number 1 do not count).
inline bool report_gate_open(const Json& document) {
  return step_gate_open(document, kReportGateIndex);
}

// The stored text of a report fact ("2.1", "4.6", "5.2"), an empty one
// included; "待补" when it is missing or not a text.
std::string report_fact_text(const Json& document, std::string_view fact_id);

// The workshop-level texts of the report, each exactly as stored.
struct ReportBasics {
  std::string title;  // "设计思维工作坊" when `title` is not a text
  std::string team_name;
  std::string members;
  std::string chosen;      // step 0's chosen problem statement
  std::string hmw_choice;  // step 2's chosen HMW statement
};
ReportBasics read_report_basics(const Json& document);

// The 27-key object the language model writes the report from: the confirmed
// step fields, the basics, three facts, the whiteboard photo count and the
// discussion summaries of steps 0 to 5.
Json build_report_evidence(const Json& document, const ReportBasics& basics);

// The report's markdown: the model's answer when `use_model` is on, `model` is
// not blank and the answer carries the first and last chapter headings;
// otherwise the filled template (ai_powered false). Fails with the generation
// gate's message when the gate is closed. Makes at most one model call and
// blocks for it: call it from a pool thread.
Result<GeneratedContent<std::string>> generate_project_report(const Json& document, bool use_model,
                                                              std::string_view model,
                                                              std::uint16_t port);

}  // namespace ondrel
