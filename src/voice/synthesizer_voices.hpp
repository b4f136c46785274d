#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ondrel {

// The voice each synthesizer program reads Mandarin with, kept once found:
// what a program has installed does not change while a class runs, and
// asking again would add a start of it to every read-aloud.
class SynthesizerVoices {
 public:
  std::optional<std::string> find(const std::filesystem::path& program) const {
    const std::lock_guard lock(mutex_);
    const auto known = voices_.find(program);
    if (known == voices_.end()) return std::nullopt;
    return known->second;
  }

  // The first voice kept for a program stays.
  void keep(const std::filesystem::path& program, std::string voice) {
    const std::lock_guard lock(mutex_);
    voices_.emplace(program, std::move(voice));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> voices_;
};

}  // namespace ondrel
