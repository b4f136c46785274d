#include "voice/voice_engine.hpp"

#include "base/script_engine.hpp"
#include "base/text.hpp"
#include "voice/speech_runtime.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kDuplexModel = "MiniCPM-o 4.5 (4-bit · ~5.5GB)";

// The record's fixed values in each of its three states.
struct VoiceState {
  std::string_view mode;
  std::string_view model;
  std::string_view message;  // "{}": the model when up, else the port
};
constexpr VoiceState kUp{
    .mode = "minicpm-o-4.5-4bit",
    .model = kDuplexModel,
    .message = "全双工语音就绪 · {}",
};
constexpr VoiceState kDownWithRuntime{
    .mode = "kokoro-v1.1-zh",
    .model = "Kokoro v1.1-zh (开源神经中文语音 · 音色 zf_001)",
    .message = "开源神经语音 Kokoro v1.1-zh 已就绪（MiniCPM-o 4.5 全双工端口 {} 未启动）",
};
constexpr VoiceState kDownWithoutRuntime{
    .mode = "fallback-local-speech",
    .model = kDuplexModel,
    .message = "未检测到 127.0.0.1:{} 的 MiniCPM-o 4.5 (4-bit) 服务，当前使用本机语音兜底模式",
};

constexpr ScriptEngine kVoiceEngine{
    .folder = "voice",
    .script = "minicpm_o_server.py",
    .prefers_venv = false,
    .script_missing = "缺少 voice/minicpm_o_server.py 启动脚本。",
    .attempts = 20,
    .texts =
        {
            .slot_failed = "锁异常",
            .spawn_failed = "启动 MiniCPM-o 4.5 失败：{}",
            .never_answered =
                "未能在端口 {} 连接到 MiniCPM-o 4.5 (4-bit) 服务。请先在「模型管理」下载模型并按 "
                "voice/README.md 安装依赖，期间可继续使用 Kokoro 开源神经语音。",
        },
};

}  // namespace

Json to_json(const VoiceEngineStatus& status) {
  return Json{{"ok", status.ok},          {"mode", status.mode},
              {"port", status.port},      {"model", status.model},
              {"duplex", status.duplex},  {"kokoroReady", status.kokoro_ready},
              {"message", status.message}};
}

VoiceEngineStatus voice_engine_status(const std::filesystem::path& base_folder,
                                      std::uint16_t port) {
  const auto reply = probe_engine_health(port);
  VoiceEngineStatus status;
  status.port = port;
  // Looked up before the branch, so kokoro_ready is reported when the engine is up as well.
  status.kokoro_ready = find_speech_runtime(base_folder).has_value();
  if (reply) {
    status.ok = true;
    status.duplex = true;
    status.mode = kUp.mode;
    // Must be set before the message, which reads status.model, so that both show the same name.
    status.model = text_or(find_key(*reply, "model"), kUp.model);
    status.message = fill_template(kUp.message, {status.model});
    return status;
  }
  const VoiceState& down = status.kokoro_ready ? kDownWithRuntime : kDownWithoutRuntime;
  status.mode = down.mode;
  status.model = down.model;
  status.message = fill_template(down.message, {std::to_string(port)});
  return status;
}

Result<VoiceEngineStatus> ensure_voice_engine(const std::filesystem::path& base_folder,
                                              std::uint16_t port, EngineProcessSlot& slot) {
  return ensure_script_engine<VoiceEngineStatus>(
      kVoiceEngine, slot, base_folder, port,
      [&base_folder, port] { return voice_engine_status(base_folder, port); });
}

}  // namespace ondrel
