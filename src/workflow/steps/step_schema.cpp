#include "workflow/steps/step_schema.hpp"

#include <string>

namespace ondrel {

std::string_view stage_title(std::uint64_t step) {
  return step < kStepCount ? kStepSchemas[step].title : kWorkshopTitle;
}

std::span<const std::string_view> required_step_fields(std::uint64_t step) {
  if (step >= kStepCount) return {};
  return kStepSchemas[step].required_fields;
}

std::string join_labels(std::span<const std::string_view> labels) {
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) joined += kLabelSeparator;
    joined += labels[i];
  }
  return joined;
}

std::optional<std::size_t> card_owner_step(std::uint64_t slot) {
  if (slot >= kCardSlotCount) return std::nullopt;
  return kCardSlotOwners[slot];
}

std::vector<std::size_t> card_slots_of_step(std::size_t step) {
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < kCardSlotCount; ++slot) {
    if (kCardSlotOwners[slot] == step) slots.push_back(slot);
  }
  return slots;
}

}  // namespace ondrel
