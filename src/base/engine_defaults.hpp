#pragma once

// The local language model a workshop works with when neither it nor a
// request names one: the chat model and the Ollama service's port. A new
// workshop stores both; the engine status prefers the model among those
// installed.

#include <cstdint>
#include <string_view>

namespace ondrel {

inline constexpr std::string_view kDefaultChatModel = "qwen3.5:4b";
inline constexpr std::uint16_t kDefaultOllamaPort = 11434;

}  // namespace ondrel
