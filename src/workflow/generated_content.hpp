#pragma once

#include <utility>

namespace ondrel {

// What a step content generator returns: its content, and whether that
// content is the language model's answer that passed the generator's check.
template <typename Content>
struct GeneratedContent {
  Content content;
  bool ai_powered = false;
};

}  // namespace ondrel
