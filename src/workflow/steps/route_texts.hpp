#pragma once

// Texts that several workshop routes answer, each written once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/engine_call.hpp"

namespace ondrel {

// 404 of the routes of a workshop's stages, below /api/workshops/:id/ (steps,
// voice-duplex, step-4 image, cards, report); the routes of the whole
// document answer kDocumentRoutesWorkshopNotFound.
inline constexpr std::string_view kStageRoutesWorkshopNotFound = "未找到工作坊";

// A step index that names no step record of the document.
inline constexpr std::string_view kStepNotFound = "步骤不存在";

// An all-step action asked for an index above the working steps.
inline constexpr std::string_view kInvalidStepIndex = "无效的步骤编号";

// The turns that call a local engine and answer its failures themselves.
enum class EngineTurn : std::uint8_t { prototype_image, voice_duplex };

// One row a turn, in the order of EngineTurn. The unreadable detail (a body
// cut short or no JSON) is answered as the client or the parser wrote it.
inline constexpr std::array<EngineFailureReplies, 2> kEngineTurnFailures = {{
    {502,
     {"未检测到 127.0.0.1:{} 上的 SD 1.5 + LCM 本地图片引擎，"
      "请先在右上角「本地引擎」或「模型管理」中启动。",
      FailurePlace::port},
     {"SD 1.5 + LCM 返回 HTTP {}", FailurePlace::detail},
     {"{}", FailurePlace::detail}},
    {500,
     {"MiniCPM-o 语音请求失败：{}", FailurePlace::detail},
     {"MiniCPM-o HTTP {}", FailurePlace::detail},
     {"{}", FailurePlace::detail}},
}};

inline const EngineFailureReplies& engine_turn_failures(EngineTurn turn) {
  return kEngineTurnFailures[static_cast<std::size_t>(turn)];
}

}  // namespace ondrel
