#include "step_engine/first_draft.hpp"

#include <utility>

#include "workflow/interview_guide.hpp"
#include "workflow/problem_candidates.hpp"
#include "workflow/steps/step_rules.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {

bool write_candidates(Json& record, const EngineSettings& engine) {
  const Json* fields = find_key(record, "fields");
  auto candidates =
      generate_problem_candidates(fields != nullptr ? *fields : Json::object(), engine);
  record["candidates"] = std::move(candidates.content);
  return candidates.ai_powered;
}

bool write_first_guide(const Json& document, Json& record, const EngineSettings& engine) {
  auto guide = draft_interview_guide(text_at(document, {"steps", step_index::kProblem, "chosen"}),
                                     step_field_text(record, field::kInterviewee),
                                     step_field_text(record, field::kLearningGoal),
                                     text_or(find_key(record, "studentQuestion")), engine);
  record["guideDraft"] = std::move(guide.content);
  record["guideVersion"] = kFirstGuideVersion;
  return guide.ai_powered;
}

}  // namespace ondrel
