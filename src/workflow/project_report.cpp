#include "workflow/project_report.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "ollama/chat.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/report_template.hpp"

namespace ondrel {
namespace {

// The model is asked for the six-chapter outline; an answer that lacks its
// first or last chapter is not a report of that outline.
constexpr std::string_view kFirstChapter = "一、项目背景";
constexpr std::string_view kLastChapter = "六、团队反思";

// The chapter names in this text must contain kFirstChapter and kLastChapter exactly, because
// is_accepted_report searches the answer for them. Renaming a chapter in one place only would turn
// away answers that follow the prompt.
constexpr std::string_view kReportPrompt =
    "请根据以下已确认的工作坊六步成果，按六章大纲（一、项目背景；二、团队介绍；三、用户与问题；"
    "四、项目过程；五、成果与影响；六、团队反思）撰写完整中文 Markdown 项目报告，以「# "
    "学生设计思维项目报告」开头，忠实引用证据，未提供事实标明待补充：";

constexpr float kReportTemperature = 0.25f;
constexpr std::int32_t kReportTokenLimit = 2600;

// Each discussion summary enters the evidence with at most this many
// characters, to keep the prompt short.
constexpr std::size_t kSummaryCodePoints = 120;

// Evidence keys taken from step fields: key, step field.
struct FieldEvidence {
  std::string_view key;
  StepField field;
};
constexpr std::array<FieldEvidence, 17> kFieldEvidence = {{
    {"一句原话", report_field::kQuote},
    {"使用过程", report_field::kUsageFlow},
    {"入选点子", report_field::kIdeaLine},
    {"具体场景", report_field::kScene},
    {"原型用途", report_field::kPrototypePurpose},
    {"展示图说明", report_field::kImageCaption},
    {"当时情境", report_field::kQuoteContext},
    {"期望结果", report_field::kDesiredOutcome},
    {"本轮改进", report_field::kImprovement},
    {"核心阻碍", report_field::kCoreBarrier},
    {"核心需求", report_field::kCoreNeed},
    {"测试目标", report_field::kTestGoal},
    {"现场反馈", report_field::kFieldFeedback},
    {"画像名称", report_field::kPersonaName},
    {"目标用户", report_field::kTargetUser},
    {"访谈对象", report_field::kInterviewee},
    {"遇到的问题", report_field::kProblem},
}};

// Evidence keys taken from report facts: key, fact id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFactEvidence = {{
    {"团队分工", report_fact::kDivisionOfWork},
    {"实施进展", report_fact::kImplementation},
    {"成效证据", report_fact::kEvidenceOfEffect},
}};

// A step whose photo list is missing or not an array adds nothing. Lists of 3 and 2 photos in two
// steps, with none elsewhere, give 5.
std::size_t board_photo_count(const Json& document) {
  std::size_t count = 0;
  for (std::size_t step = 0; step < kStepCount; ++step) {
    const Json* photos = find_path(document, {"steps", step, "boardPhotos"});
    if (photos != nullptr && photos->is_array()) count += photos->size();
  }
  return count;
}

Json discussion_summaries(const Json& document) {
  Json items = Json::array();
  for (std::size_t step = 0; step < kStepCount; ++step) {
    const Json* logs = find_path(document, {"steps", step, "activityLogs"});
    if (logs == nullptr || !logs->is_array()) continue;
    for (const Json& log : *logs) {
      const std::string* summary = as_text(find_key(log, "summary"));
      if (summary == nullptr) continue;
      // Steps count from 0 in the document and from 1 in the text, so index 2 gives "第03步：" and
      // then the summary. The 0 is fixed text, which suits step numbers of one digit.
      items.push_back(fill_template(
          "第0{}步：{}",
          {std::to_string(step + 1), take_code_points(*summary, kSummaryCodePoints)}));
    }
  }
  return items;
}

// The headings may stand anywhere in the answer, and the four chapters between them are not looked
// at. An answer that stops at the token limit before chapter six lacks the last heading and is
// rejected.
bool is_accepted_report(std::string_view answer) {
  return answer.find(kFirstChapter) != std::string_view::npos &&
         answer.find(kLastChapter) != std::string_view::npos;
}

}  // namespace

// The evidence and the template both read facts through here, so a fact that was not given shows
// the same text on either path.
std::string report_fact_text(const Json& document, std::string_view fact_id) {
  return text_at(document, {"report", "facts", fact_id}, kMissingReportFact);
}

ReportBasics read_report_basics(const Json& document) {
  return ReportBasics{
      .title = text_at(document, {"title"}, kWorkshopTitle),
      .team_name = text_at(document, {"teamName"}),
      .members = text_at(document, {"members"}),
      .chosen = text_at(document, {"steps", step_index::kProblem, "chosen"}),
      .hmw_choice = text_at(document, {"steps", step_index::kDefine, "hmwChoice"}),
  };
}

Json build_report_evidence(const Json& document, const ReportBasics& basics) {
  Json evidence = Json::object();
  for (const FieldEvidence& item : kFieldEvidence) {
    evidence[std::string(item.key)] =
        workshop_field_text(document, item.field.step, item.field.label);
  }
  for (const auto& [key, fact_id] : kFactEvidence) {
    evidence[std::string(key)] = report_fact_text(document, fact_id);
  }
  evidence["项目名称"] = basics.title;
  evidence["小组名称"] = basics.team_name;
  evidence["小组成员"] = basics.members;
  evidence["本轮命题"] = basics.chosen;
  evidence["确认HMW"] = basics.hmw_choice;
  evidence["线下小组讨论录音摘要"] = discussion_summaries(document);
  evidence["线下白板与便利贴照片数"] = board_photo_count(document);
  return evidence;
}

Result<GeneratedContent<std::string>> generate_project_report(const Json& document, bool use_model,
                                                              std::string_view model,
                                                              std::uint16_t port) {
  // Tested before anything is read or sent, so a closed gate costs no model call. This is the one
  // failure the function reports.
  if (!report_gate_open(document)) return Fail{std::string(kReportGateClosedForGeneration)};
  const ReportBasics basics = read_report_basics(document);

  if (use_model && !is_blank(model)) {
    const ChatRequest request = generator::chat_request(
        EngineSettings{.model = std::string(model), .port = port},
        std::string(kReportPrompt) + "\n" + to_pretty_json(build_report_evidence(document, basics)),
        kReportTemperature, kReportTokenLimit, std::nullopt);  // a free markdown answer
    // A failed call and a rejected answer both fall back without a trace.
    Result<std::string> answer = ollama_chat(request);
    if (answer.ok() && is_accepted_report(*answer)) {
      return GeneratedContent<std::string>{.content = std::move(*answer), .ai_powered = true};
    }
  }
  return GeneratedContent<std::string>{.content = fill_report_template(document, basics),
                                       .ai_powered = false};
}

}  // namespace ondrel
