#pragma once

// Texts that several workshop routes answer, each written once.

#include <string_view>

namespace ondrel {

// 404 of the routes of a workshop's stages, below /api/workshops/:id/ (steps,
// voice-duplex, step-4 image, cards, report); the routes of the whole
// document answer kDocumentRoutesWorkshopNotFound.
inline constexpr std::string_view kStageRoutesWorkshopNotFound = "未找到工作坊";

// A step index that names no step record of the document.
inline constexpr std::string_view kStepNotFound = "步骤不存在";

// An all-step action asked for an index above the working steps.
inline constexpr std::string_view kInvalidStepIndex = "无效的步骤编号";

}  // namespace ondrel
