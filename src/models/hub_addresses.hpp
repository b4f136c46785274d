#pragma once

// Where the catalogue's downloadable models come from: the model hub, its
// public mirror, and the accounts that publish the repositories the catalogue
// names. Fixed when the server is built; nothing reads them from outside.

#include <string_view>

namespace ondrel {

// The hub's own address and its mirror (the default of a download start);
// both without a trailing slash.
inline constexpr std::string_view kHubBaseUrl = "https://huggingface.co";
inline constexpr std::string_view kHubMirrorUrl = "https://hf-mirror.com";

// The short host name by which Ollama pulls a GGUF build straight from the hub.
inline constexpr std::string_view kHubShortHost = "hf.co";

// The Ollama library account of the Bonsai community build.
inline constexpr std::string_view kBonsaiOllamaAccount = "prism-ml";

// The hub accounts of the Chinese Kokoro voice and of the LCM image model.
inline constexpr std::string_view kKokoroHubAccount = "hexgrad";
inline constexpr std::string_view kLcmHubAccount = "SimianLuo";

}  // namespace ondrel
