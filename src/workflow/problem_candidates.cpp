#include "workflow/problem_candidates.hpp"

#include "base/text.hpp"
#include "workflow/generator_support.hpp"
#include "workflow/steps/step_schema.hpp"

namespace ondrel {
namespace {

// ---- Candidate problem statements

// Placeholders: user, scene, problem / scene, user, problem / problem, user.
constexpr std::string_view kCandidateTemplates[] = {
    "{}在{}时，如何应对「{}」？",
    "在{}中，{}需要哪些信息来判断如何处理「{}」？",
    "当「{}」发生时，{}如何协调各方并决定先处理什么？",
};

// The lines pair by position with the value groups handed to fill_prompt, so a new line needs a
// new group. The first line has no place and gets an empty group. The 3 in its wording has to
// agree with kCandidateCount.
constexpr std::string_view kCandidatePrompt[] = {
    "请根据以下小组讨论材料，从三个不同的设计研究角度，生成 3 个简洁、可实地研究的设计思维候选命题（每个 18-40 字，以问号结尾）：",
    "- 目标用户：{}",
    "- 具体场景：{}",
    "- 遇到的问题：{}",
};

constexpr float kCandidateTemperature = 0.4f;
constexpr int kCandidateTokenLimit = 400;
constexpr std::size_t kCandidateCount = 3;

// ---- SCAMPER follow-up question

struct ScamperHint {
  std::string_view label;  // matched byte for byte
  std::string_view hint;
};

constexpr ScamperHint kScamperHints[] = {
    {"S · 替换", "可以换掉哪一个人、工具或环节？"},
    {"C · 组合", "可以把哪两种做法合在一起？"},
    {"A · 借鉴", "其他场景有什么做法可借来试？"},
    {"M · 调整", "可以改变哪个环节的时长、形式或规模？"},
    {"E · 去除", "去掉哪一步或限制，用户仍能完成任务？"},
    {"P · 转作他用", "已有材料还可以怎么用？"},
    {"R · 反转或重排", "交换角色或调整顺序会怎样？"},
};
constexpr std::string_view kScamperDefaultHint = "可以从这个角度怎么改造当前点子？";

constexpr std::string_view kScamperFallback = "{}：{}";

constexpr std::string_view kScamperPrompt[] = {
    "本轮 HMW：{}",
    "当前改造起点点子：「{}」",
    "所选 SCAMPER 维度：{}（思路：{}）",
    "请针对这个点子只提出 1 个具体、有启发性的追问（30-60 字）。",
};

constexpr float kScamperTemperature = 0.5f;
constexpr int kScamperTokenLimit = 160;

// The label must match in full: "S·替换" without the spaces is not found and gets the default hint,
// so an unknown label still yields a usable question.
std::string_view scamper_hint(std::string_view label) {
  for (const ScamperHint& entry : kScamperHints) {
    if (entry.label == label) return entry.hint;
  }
  return kScamperDefaultHint;
}

}  // namespace

GeneratedContent<std::vector<std::string>> generate_problem_candidates(
    const Json& fields, const EngineSettings& engine) {
  const std::string user = text_or(find_key(fields, field::kTargetUser));
  const std::string scene = text_or(find_key(fields, field::kScene));
  const std::string problem = text_or(find_key(fields, field::kProblem));

  // Built before any call, since each early return below hands it out. With 学生, 食堂 and 排队 the
  // second entry reads "在食堂中，学生需要哪些信息来判断如何处理「排队」？".
  GeneratedContent<std::vector<std::string>> fallback{
      {
          fill_template(kCandidateTemplates[0], {user, scene, problem}),
          fill_template(kCandidateTemplates[1], {scene, user, problem}),
          fill_template(kCandidateTemplates[2], {problem, user}),
      },
      false};
  if (is_blank(engine.model)) return fallback;

  const std::string prompt =
      generator::fill_prompt(kCandidatePrompt, {{}, {user}, {scene}, {problem}});
  const Json schema = generator::object_schema({{"candidates", generator::text_list_schema()}});
  const auto answer = ollama_chat_json(
      generator::chat_request(engine, prompt, kCandidateTemperature, kCandidateTokenLimit, schema));
  if (!answer.ok()) return fallback;

  // Model statements and templates are never mixed: a short answer is dropped whole.
  auto candidates = generator::usable_texts(find_key(*answer, "candidates"), kCandidateCount);
  if (candidates.size() < kCandidateCount) return fallback;
  return {std::move(candidates), true};
}

GeneratedContent<std::string> scamper_follow_up_question(std::string_view idea,
                                                         std::string_view label,
                                                         std::string_view hmw,
                                                         const EngineSettings& engine) {
  const std::string_view hint = scamper_hint(label);
  // The same hint serves here and as the line of thought in the prompt. "E · 去除" gives "E ·
  // 去除：去掉哪一步或限制，用户仍能完成任务？".
  GeneratedContent<std::string> fallback{fill_template(kScamperFallback, {label, hint}), false};
  // The idea counts as given when it holds anything at all, blanks included.
  if (idea.empty() || is_blank(engine.model)) return fallback;

  const std::string prompt = generator::fill_prompt(kScamperPrompt, {{hmw}, {idea}, {label, hint}});
  // No schema is passed because the answer is one free sentence, not JSON to be parsed.
  auto answer = ollama_chat(generator::chat_request(engine, prompt, kScamperTemperature,
                                                    kScamperTokenLimit, std::nullopt));
  if (!answer.ok() || answer->empty()) return fallback;
  return {std::move(answer).value(), true};
}

}  // namespace ondrel
