#pragma once

// Replies of the local language-model service, for FakeHttpService.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "support/fake_http_service.hpp"

namespace ondrel::test {

// The system message that every model call of the server sends, byte for byte
// (full-width punctuation, corner brackets and ASCII blanks).
inline constexpr std::string_view kExpectedSystemMessage =
    "你是Orlanvale ONDREL 七步工作坊的「现场引导师」。学生小组正围坐在实体工作桌旁，"
    "手边有便利贴和大白板，这台电脑放在桌面上作为你们的实时语音引导师。在每个环节中，"
    "请引导小组进行限时线下白板/便利贴共创（明确给出几分钟的限时建议，"
    "如「请小组进行 5 分钟头脑风暴」），并在讨论结束后提醒大家拍照上传白板与便利贴成果。"
    "请只使用自然、亲切、适合现场口头播报的中文回复（每次 2-4 句，简洁有力）。"
    "严格区分学生提交的真实材料、推论与待核实项；不要编造未发生的访谈原话或实测结论。";

// A finished, non-streamed chat answer with `content` as the assistant text.
inline FakeReply chat_reply(const std::string& content) {
  const Json body = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}};
  return FakeReply::json(200, to_compact_json(body));
}

// An answer carrying {"error": error}, as the service reports a failed call.
inline FakeReply chat_error_reply(const std::string& error, int status = 200) {
  return FakeReply::json(status, to_compact_json(Json{{"error", error}}));
}

// The model list: {"models": models}.
inline FakeReply tags_reply(const Json& models) {
  return FakeReply::json(200, to_compact_json(Json{{"models", models}}));
}

// A pull's streamed progress: one compact JSON object per line, each line
// ended by "\n". `mode` chooses how the lines arrive.
inline FakeReply pull_reply(const std::vector<Json>& lines,
                            FakeReply::Mode mode = FakeReply::Mode::chunked) {
  std::string body;
  for (const Json& line : lines) body += to_compact_json(line) + "\n";
  FakeReply reply = FakeReply::with_mode(mode, std::move(body));
  reply.headers.push_back({"Content-Type", "application/x-ndjson"});
  return reply;
}

}  // namespace ondrel::test
