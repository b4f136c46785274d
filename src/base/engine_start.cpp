#include "base/engine_start.hpp"

#include "base/text.hpp"

namespace ondrel {

Status claim_engine_slot(const EngineLaunch& launch) {
  const auto claim = launch.slot->claim(launch.port, launch.spawn);
  switch (claim.outcome) {
    case EngineProcessSlot::Outcome::poisoned:
      return Fail{std::string(launch.texts.slot_failed)};
    case EngineProcessSlot::Outcome::start_failed:
      return Fail{fill_template(launch.texts.spawn_failed, {claim.error})};
    case EngineProcessSlot::Outcome::already_running:
    case EngineProcessSlot::Outcome::started:
      break;
  }
  return {};
}

std::string engine_never_answered(const EngineLaunch& launch) {
  return fill_template(launch.texts.never_answered, {std::to_string(launch.port)});
}

}  // namespace ondrel
