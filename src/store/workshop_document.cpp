#include "store/workshop_document.hpp"

#include "base/clock.hpp"
#include "base/engine_defaults.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"

namespace ondrel {

Json new_ideas_state() {
  Json ideas = Json::object();
  ideas["method"] = kFirstScamperMethod;
  ideas["phase"] = kStartIdeaPhase;
  ideas["scamperQuestion"] = "";
  ideas["seed"] = "";
  ideas["sketches"] = Json::array();
  ideas["variants"] = Json::array();
  ideas["votes"] = Json::object();
  return ideas;
}

namespace {

// Every step starts with every key, although most keys serve one step only:
// readers then find the layout they expect in any step.
Json new_step_record() {
  Json step = Json::object();
  step["canConfirm"] = false;
  step["candidates"] = nullptr;
  step["chosen"] = nullptr;
  step["confirmed"] = false;
  step["customPrototypeImage"] = nullptr;
  step["discoveryPhoto"] = nullptr;
  step["feedbackGrid"] = nullptr;
  step["fields"] = Json::object();
  step["generatedPrompt"] = nullptr;
  // Null stands for no guide; `run_stage` revises a guide only once this holds something else.
  step["guideDraft"] = nullptr;
  step["guideVersion"] = 0;
  step["hmwChoice"] = nullptr;
  step["hmwOriginal"] = nullptr;
  step["hmwRewrites"] = Json::array();
  step["ideas"] = new_ideas_state();
  step["interviewQuotes"] = Json::array();
  step["interviewTranscript"] = "";
  step["needsReview"] = false;
  step["notes"] = Json::array();
  step["personaChosen"] = nullptr;
  step["personaDetails"] = nullptr;
  step["prototypeImage"] = nullptr;
  step["ready"] = false;
  step["storyApproved"] = false;
  step["storyboardPanels"] = Json::array();
  step["studentQuestion"] = "";
  step["testChecklist"] = nullptr;
  return step;
}

Json empty_card_slots() {
  Json slots = Json::array();
  // Filled with nulls up front, so slots 0 to 9 exist before any card does.
  for (std::size_t i = 0; i < kCardSlotCount; ++i) slots.push_back(nullptr);
  return slots;
}

}  // namespace

// Eight hexadecimal digits are 32 bits, so two draws can coincide; `give_unused_workshop_id` looks
// for an existing file and draws again.
std::string new_workshop_id() { return "ws-" + Uuid::random_v4().simple().substr(0, 8); }

Json new_workshop_document(std::string_view title, std::string_view team_name,
                           std::string_view members) {
  const std::string now = rfc3339_now();

  Json steps = Json::array();
  const Json step = new_step_record();
  for (std::size_t i = 0; i < kStepCount; ++i) steps.push_back(step);

  Json artifacts = Json::object();
  artifacts["drafts"] = empty_card_slots();
  artifacts["saved"] = empty_card_slots();

  Json engine = Json::object();
  engine["model"] = kDefaultChatModel;
  engine["port"] = kDefaultOllamaPort;

  Json report = Json::object();
  report["confirmed"] = false;
  report["facts"] = Json::object();
  report["markdown"] = nullptr;

  Json document = Json::object();
  document["artifacts"] = std::move(artifacts);
  document["createdAt"] = now;
  document["engine"] = std::move(engine);
  document["id"] = new_workshop_id();
  document["members"] = trim(members);
  document["report"] = std::move(report);
  document["steps"] = std::move(steps);
  document["teamName"] = trim(team_name);
  document["title"] = trim(title);
  document["updatedAt"] = now;
  return document;
}

}  // namespace ondrel
