/*
 * Drafts two lists of interview questions and returns them as two texts with one question per
 * line. A fixed guide is built first and returned unless the model's answer passes the check on
 * the number of questions. Both sources end in guide(), which puts the student's own question in
 * front and sets the output keys, so callers get the same shape either way.
 */
#include "workflow/interview_guide.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"
#include "workflow/generator_support.hpp"

namespace ondrel {
namespace {

// The keys of the returned guide. The model answers under main_questions and followup_questions
// instead, and guide() makes the change.
constexpr std::string_view kMainKey = "主要问题";
constexpr std::string_view kFollowUpKey = "扩展问题";

// Fixed guide: the first line takes the topic, the second the interest.
constexpr std::string_view kFallbackMain[] = {
    "请回忆一次与「{}」相关的实际经历，当时发生了什么？",
    "关于「{}」，你当时依据什么做出判断并采取行动？",
    "整个过程中最让你犹豫或费力的环节是什么？",
};
constexpr std::string_view kFallbackFollowUp[] = {
    "有哪些特殊情况会让你改变原来的做法？",
    "当时还有哪些人参与？如果信息不够，你会向谁确认？",
    "如果回看那次经历，你最希望提前知道什么信息？",
};

// Separate constants rather than one array, because guide_prompt leaves a line out when there is
// no student question.
constexpr std::string_view kPromptIntro = "请为设计思维共情访谈拟定两栏访谈提纲：";
constexpr std::string_view kPromptTopic = "- 本轮命题：{}";
constexpr std::string_view kPromptInterviewee = "- 访谈对象：{}";
constexpr std::string_view kPromptInterest = "- 想了解什么：{}";
// Sent only when the group drafted a question of its own.
constexpr std::string_view kPromptStudentQuestion = "- 学生拟题（请保留并融入主要问题第一条）：{}";
constexpr std::string_view kPromptRequirements =
    "要求：main_questions 给出 3 条开放式主要问题，followup_questions 给出 3 条深入追问的扩展问题，均不带编号前缀。";

constexpr float kTemperature = 0.35f;
constexpr int kTokenLimit = 600;
// An answer must keep at least this many usable questions in each list.
constexpr std::size_t kMinimumQuestions = 2;

// Takes the main questions by value because it may insert into them; the follow-ups are only
// joined. Three main questions and a student question give four lines.
Json guide(std::vector<std::string> main_questions, const std::vector<std::string>& follow_ups,
           std::string_view student_question) {
  if (!student_question.empty()) {
    main_questions.insert(main_questions.begin(), std::string(student_question));
  }
  return Json{{kMainKey, join(main_questions, "\n")}, {kFollowUpKey, join(follow_ups, "\n")}};
}

// The interviewee plays no part here; it reaches the model's prompt alone.
Json fallback_guide(std::string_view topic, std::string_view interest,
                    std::string_view student_question) {
  const std::vector<std::string> main_questions = {
      fill_template(kFallbackMain[0], {topic}),
      fill_template(kFallbackMain[1], {interest}),
      std::string(kFallbackMain[2]),
  };
  const std::vector<std::string> follow_ups(std::begin(kFallbackFollowUp),
                                            std::end(kFallbackFollowUp));
  return guide(main_questions, follow_ups, student_question);
}

Json guide_schema() {
  return generator::object_schema({
      {"main_questions", generator::text_list_schema()},
      {"followup_questions", generator::text_list_schema()},
  });
}

std::string guide_prompt(std::string_view topic, std::string_view interviewee,
                         std::string_view interest, std::string_view student_question) {
  std::vector<std::string> lines = {
      std::string(kPromptIntro),
      fill_template(kPromptTopic, {topic}),
      fill_template(kPromptInterviewee, {interviewee}),
      fill_template(kPromptInterest, {interest}),
  };
  // Without this test the prompt would ask the model to keep a question and then give none.
  if (!student_question.empty()) {
    lines.push_back(fill_template(kPromptStudentQuestion, {student_question}));
  }
  lines.emplace_back(kPromptRequirements);
  return join(lines, "\n");
}

}  // namespace

GeneratedContent<Json> draft_interview_guide(std::string_view topic, std::string_view interviewee,
                                             std::string_view interest,
                                             std::string_view student_question,
                                             const EngineSettings& engine) {
  // Built before the model is asked, so each early return below has a complete guide to hand back.
  GeneratedContent<Json> fallback{fallback_guide(topic, interest, student_question), false};
  if (is_blank(engine.model)) return fallback;

  const auto answer = ollama_chat_json(
      generator::chat_request(engine, guide_prompt(topic, interviewee, interest, student_question),
                              kTemperature, kTokenLimit, guide_schema()));
  // Valid JSON can also be a list or a bare text, which has no keys to read the questions from.
  if (!answer.ok() || !answer->is_object()) return fallback;

  // No upper limit: every usable question the model gave is kept.
  const auto main_questions = generator::usable_texts(find_key(*answer, "main_questions"));
  const auto follow_ups = generator::usable_texts(find_key(*answer, "followup_questions"));
  // Counts the model's own questions, before guide() adds the student's. Two main questions and
  // two follow-ups pass; one main question and three follow-ups give the fixed guide, even with a
  // student question at hand.
  if (main_questions.size() < kMinimumQuestions || follow_ups.size() < kMinimumQuestions) {
    return fallback;
  }
  return {guide(main_questions, follow_ups, student_question), true};
}

}  // namespace ondrel
