#pragma once

// What a group's free-text message does to a step: the checks every message
// passes, the prefix commands with which a group edits its material in so
// many words, the collection of a step's fields and the idea phases of step
// 3. Every function here works on the request's own copy of the document and
// never saves it; the message route does that once the handling answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ollama/chat.hpp"

namespace ondrel {

// The answer to one message.
struct StepMessageResult {
  std::string reply;
  // The language model wrote the reply or the draft it announces.
  bool ai_powered = false;
  // Only the collection of the person discovery card tells whether the card
  // can now be drawn.
  std::optional<bool> generate_discovery_card;

  // {"aiPowered", "generateDiscoveryCard" (when set), "reply"}.
  Json members() const;
};

// The checks of a message before anything changes: the step gate, a blank
// message, a step the document lacks; a failure's text is the refusal's.
// `message` is already trimmed.
Status check_step_message(const Json& document, std::uint64_t step, std::string_view message);

// The whole handling of `message` (untrimmed) on step `step`. The document
// may change also on the way to an error; callers keep it only after a result.
Result<StepMessageResult> handle_step_message(Json& document, std::uint64_t step,
                                              std::string_view message,
                                              const EngineSettings& engine);

// ---- The stages behind the frame; `message` is trimmed and the step exists.

// Notes `message` and `reply` on the step record and answers with the reply.
StepMessageResult answered(Json& record, std::string_view message, std::string reply,
                           bool ai_powered = false);

// The prefix commands of an unconfirmed step 0, 1, 2 or 5; nothing when none
// answers (step 5's feedback flag never answers, it only sets `ready`).
std::optional<StepMessageResult> run_prefix_commands(Json& document, std::uint64_t step,
                                                     std::string_view message,
                                                     const EngineSettings& engine);

// Three HMW rewrites of `original` into step 2, from the model or templates.
StepMessageResult rewrite_hmw_original(Json& document, std::string_view original,
                                       std::string_view message, const EngineSettings& engine);

// Steps 0, 1 (before an interview guide exists), 2, 4 and 5. `was_confirmed`
// is the step's confirmation as read before the prefix commands.
StepMessageResult collect_step_fields(Json& document, std::uint64_t step, std::string_view message,
                                      const EngineSettings& engine, bool was_confirmed);

// Step 1 while its interview guide draft exists and the step is not ready.
StepMessageResult revise_interview_guide(Json& document, std::string_view message,
                                         const EngineSettings& engine);

// Step 1 once it is ready: the quote and its situation for the discovery card.
StepMessageResult collect_discovery_fields(Json& document, std::string_view message,
                                           const EngineSettings& engine);

// Step 3: the message as the content of the current idea phase.
Result<StepMessageResult> advance_idea_phase(Json& document, std::string_view message,
                                             const EngineSettings& engine);

// The messages that ask to go on rather than say something: never read by
// the model and never an HMW original.
inline constexpr std::string_view kGoOnMessages[] = {"确认", "生成", "确认生成产物"};
bool is_go_on_message(std::string_view message);

}  // namespace ondrel
