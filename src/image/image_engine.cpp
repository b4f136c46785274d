#include "image/image_engine.hpp"

#include "base/script_engine.hpp"
#include "base/text.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kUpModel = "SD 1.5 + LCM";
constexpr std::string_view kUpDevice = "mps";
// The places are filled in order, model and then device: a reply that names neither reads
// "本地图片引擎就绪 · SD 1.5 + LCM (mps)".
constexpr std::string_view kUpMessage = "本地图片引擎就绪 · {} ({})";
constexpr std::string_view kDownModel = "SD 1.5 + LCM (4-6步加速)";
constexpr std::string_view kDownMessage = "未检测到 127.0.0.1:{} 的 SD 1.5 + LCM 图片引擎";

constexpr ScriptEngine kImageEngine{
    .folder = "image-engine",
    .script = "sd15_lcm_server.py",
    .prefers_venv = true,
    .script_missing = "缺少 image-engine/sd15_lcm_server.py 启动脚本。",
    .attempts = 25,
    .texts =
        {
            .slot_failed = "锁异常",
            .spawn_failed = "启动 SD 1.5 + LCM 失败：{}",
            .never_answered =
                "未能在端口 {} 连接到 SD 1.5 + LCM 服务。请先在「模型管理」下载模型并按 "
                "image-engine/README.md 安装依赖。",
        },
};

}  // namespace

Json to_json(const ImageEngineStatus& status) {
  return Json{{"ok", status.ok},
              {"port", status.port},
              {"model", status.model},
              {"device", status.device},
              {"message", status.message}};
}

ImageEngineStatus image_engine_status(std::uint16_t port) {
  ImageEngineStatus status;
  status.port = port;
  const auto reply = probe_engine_health(port);
  // Without a reply `ok` stays false and `device` stays empty, while `port` is already set for the
  // caller to show.
  if (!reply) {
    status.model = kDownModel;
    status.message = fill_template(kDownMessage, {std::to_string(port)});
    return status;
  }
  status.ok = true;
  status.model = text_or(find_key(*reply, "model"), kUpModel);
  status.device = text_or(find_key(*reply, "device"), kUpDevice);
  status.message = fill_template(kUpMessage, {status.model, status.device});
  return status;
}

Result<ImageEngineStatus> ensure_image_engine(const std::filesystem::path& base_folder,
                                              std::uint16_t port, EngineProcessSlot& slot) {
  // The port is captured by value, so the probe does not depend on this function's parameter
  // staying alive.
  return ensure_script_engine<ImageEngineStatus>(kImageEngine, slot, base_folder, port,
                                                 [port] { return image_engine_status(port); });
}

}  // namespace ondrel
