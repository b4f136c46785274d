#pragma once

// The shape of a workshop's stages as data: how many working steps there are,
// their titles, the field labels the steps collect and require, which step
// owns each card slot, and the ids of the report's facts. Every rule of the
// step engine and the report reads these tables rather than its own copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/workshop_document.hpp"

namespace ondrel {

// Steps 0 to 5 are the working steps (kStepCount, with kCardSlotCount, comes
// with the document itself); index 6 is the report stage, which has no step
// record.
inline constexpr std::uint64_t kReportStage = kStepCount;
// The report's own edits open behind the step gate at the first index past the
// report stage: only once every working step is confirmed.
inline constexpr std::uint64_t kReportGateIndex = kReportStage + 1;

// The working steps by what a group does in them.
namespace step_index {
inline constexpr std::uint64_t kProblem = 0;    // understand and state the problem
inline constexpr std::uint64_t kInterview = 1;  // empathise with users
inline constexpr std::uint64_t kDefine = 2;     // synthesise and define
inline constexpr std::uint64_t kIdeas = 3;      // ideate
inline constexpr std::uint64_t kPrototype = 4;
inline constexpr std::uint64_t kTest = 5;  // test and iterate
}  // namespace step_index

// The title of every stage that is not a working step.
inline constexpr std::string_view kWorkshopTitle = "设计思维工作坊";

// Labels are joined with this when a reply lists them.
inline constexpr std::string_view kLabelSeparator = "、";

// The field labels the steps collect, as stored under a step's `fields`.
namespace field {
inline constexpr std::string_view kTargetUser = "目标用户";          // steps 0 and 2
inline constexpr std::string_view kScene = "具体场景";               // steps 0 and 2
inline constexpr std::string_view kProblem = "遇到的问题";           // step 0
inline constexpr std::string_view kChosenTopic = "本轮命题";         // step 0
inline constexpr std::string_view kInterviewee = "访谈对象";         // step 1
inline constexpr std::string_view kLearningGoal = "想了解什么";      // step 1
inline constexpr std::string_view kQuote = "一句原话";               // step 1
inline constexpr std::string_view kQuoteContext = "当时情境";        // step 1
inline constexpr std::string_view kPersonaName = "画像名称";         // step 2
inline constexpr std::string_view kCoreNeed = "核心需求";            // step 2
inline constexpr std::string_view kCoreBarrier = "核心阻碍";         // step 2
inline constexpr std::string_view kDesiredOutcome = "期望结果";      // step 2
inline constexpr std::string_view kIdeaLine = "一句话点子";          // step 3
inline constexpr std::string_view kUsageFlow = "使用过程";           // step 3
inline constexpr std::string_view kWhatToValidate = "最想验证什么";  // step 3
inline constexpr std::string_view kPrototypePurpose = "原型用途";    // step 4
inline constexpr std::string_view kImageCaption = "展示图说明";      // step 4
inline constexpr std::string_view kTestGoal = "测试目标";            // step 5
inline constexpr std::string_view kFieldFeedback = "现场反馈";       // step 5
inline constexpr std::string_view kImprovement = "本轮改进";         // step 5
}  // namespace field

// A field label and the step whose `fields` hold it.
struct StepField {
  std::uint64_t step;
  std::string_view label;
};

// The step fields the report shows and hands the model as evidence, each read
// from the step named here.
namespace report_field {
inline constexpr StepField kTargetUser{step_index::kProblem, field::kTargetUser};
inline constexpr StepField kScene{step_index::kProblem, field::kScene};
inline constexpr StepField kProblem{step_index::kProblem, field::kProblem};
inline constexpr StepField kInterviewee{step_index::kInterview, field::kInterviewee};
inline constexpr StepField kQuote{step_index::kInterview, field::kQuote};
inline constexpr StepField kQuoteContext{step_index::kInterview, field::kQuoteContext};
inline constexpr StepField kDesiredOutcome{step_index::kDefine, field::kDesiredOutcome};
inline constexpr StepField kCoreBarrier{step_index::kDefine, field::kCoreBarrier};
inline constexpr StepField kCoreNeed{step_index::kDefine, field::kCoreNeed};
inline constexpr StepField kPersonaName{step_index::kDefine, field::kPersonaName};
inline constexpr StepField kIdeaLine{step_index::kIdeas, field::kIdeaLine};
inline constexpr StepField kUsageFlow{step_index::kIdeas, field::kUsageFlow};
inline constexpr StepField kPrototypePurpose{step_index::kPrototype, field::kPrototypePurpose};
inline constexpr StepField kImageCaption{step_index::kPrototype, field::kImageCaption};
inline constexpr StepField kTestGoal{step_index::kTest, field::kTestGoal};
inline constexpr StepField kFieldFeedback{step_index::kTest, field::kFieldFeedback};
inline constexpr StepField kImprovement{step_index::kTest, field::kImprovement};
}  // namespace report_field

namespace step_schema_detail {
inline constexpr std::array<std::string_view, 3> kStep0Required = {field::kTargetUser,
                                                                   field::kScene, field::kProblem};
inline constexpr std::array<std::string_view, 2> kStep1Required = {field::kInterviewee,
                                                                   field::kLearningGoal};
inline constexpr std::array<std::string_view, 6> kStep2Required = {
    field::kPersonaName, field::kCoreNeed,    field::kTargetUser,
    field::kScene,       field::kCoreBarrier, field::kDesiredOutcome};
inline constexpr std::array<std::string_view, 3> kStep3Required = {
    field::kIdeaLine, field::kUsageFlow, field::kWhatToValidate};
inline constexpr std::array<std::string_view, 2> kStep4Required = {field::kPrototypePurpose,
                                                                   field::kImageCaption};
inline constexpr std::array<std::string_view, 3> kStep5Required = {
    field::kTestGoal, field::kFieldFeedback, field::kImprovement};
}  // namespace step_schema_detail

// One working step: its stage title and the fields it needs, in the order
// replies list them.
struct StepSchema {
  std::string_view title;
  std::span<const std::string_view> required_fields;
};

inline constexpr std::array<StepSchema, kStepCount> kStepSchemas = {{
    {"第 01 步 · 理解与提出问题", step_schema_detail::kStep0Required},
    {"第 02 步 · 共情用户", step_schema_detail::kStep1Required},
    {"第 03 步 · 综合与定义", step_schema_detail::kStep2Required},
    {"第 04 步 · 创意发散", step_schema_detail::kStep3Required},
    {"第 05 步 · 制作原型", step_schema_detail::kStep4Required},
    {"第 06 步 · 测试与迭代", step_schema_detail::kStep5Required},
}};

// The stage title of a step; "设计思维工作坊" for any other index.
std::string_view stage_title(std::uint64_t step);

// The required fields of a step in their order; none for any other index.
std::span<const std::string_view> required_step_fields(std::uint64_t step);

// Labels joined with "、".
std::string join_labels(std::span<const std::string_view> labels);

// The step that owns each card slot.
inline constexpr std::array<std::size_t, kCardSlotCount> kCardSlotOwners = {
    step_index::kProblem, step_index::kInterview, step_index::kInterview, step_index::kDefine,
    step_index::kDefine,  step_index::kIdeas,     step_index::kPrototype, step_index::kTest,
    step_index::kTest,    step_index::kTest};

// The owning step of a card slot; nullopt for a slot above 9.
std::optional<std::size_t> card_owner_step(std::uint64_t slot);

// A step's card slots in increasing order, read off the same table.
std::vector<std::size_t> card_slots_of_step(std::size_t step);

// The report facts that the group adds by hand, by id.
namespace report_fact {
inline constexpr std::string_view kDivisionOfWork = "2.1";
inline constexpr std::string_view kImplementation = "4.6";
inline constexpr std::string_view kEvidenceOfEffect = "5.2";
}  // namespace report_fact

}  // namespace ondrel
