// The server process: configuration from the environment, the three folders,
// the shared state, the router, the memory return after busy periods, and
// serving until SIGINT or SIGTERM.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app_state.hpp"
#include "base/allocator.hpp"
#include "base/http_client.hpp"
#include "base/http_server.hpp"
#include "base/memory_return.hpp"
#include "base/process.hpp"
#include "main/config.hpp"
#include "main/routes.hpp"
#include "pdf/renders.hpp"
#include "voice/synthesizer_voices.hpp"

namespace {

std::filesystem::path current_folder() {
  std::error_code ec;
  auto folder = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : folder;
}

void create_folder(const std::filesystem::path& folder) {
  std::error_code ignored;  // a missing folder is reported later by whoever needs it
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

int main() {
  using namespace ondrel;
  configure_allocator();
  std::signal(SIGPIPE, SIG_IGN);
  // A server started in the background inherits SIGINT ignored.
  std::signal(SIGINT, SIG_DFL);
  init_http_client_library();

  const ServerConfig config = read_config(process_environment, current_folder());
  create_folder(config.workshops_dir);
  create_folder(config.output_dir);
  create_folder(config.models_dir);

  auto state = std::make_shared<AppState>();
  state->config = config;
  state->store = std::make_shared<WorkshopStore>(config.workshops_dir, config.output_dir);
  // A save cut short by a kill leaves its temporary file behind.
  remove_abandoned_temporary_files(config.workshops_dir, kAbandonedTemporaryFileAge);
  state->downloads = std::make_shared<DownloadRegistry>();
  state->download_tasks = std::make_shared<DownloadTaskTable>();
  state->engines = std::make_shared<EngineSlots>();
  state->synthesizer_voices = std::make_shared<SynthesizerVoices>();
  state->pdf_renders = std::make_shared<PdfRenders>();
  state->started_at = std::chrono::steady_clock::now();

  auto router = std::make_shared<Router>(build_router(state));
  MemoryReturn memory_return;
  HttpServerOptions options;
  options.body_limit = kBodyLimit;
  options.on_request_answered = [&memory_return] { memory_return.request_ended(); };
  HttpServer server([router](const RequestHead& head) { return router->dispatch(head); }, options);

  std::cout << "ONDREL cpp 本地工作坊服务已启动：http://127.0.0.1:" << config.port << std::endl;
  const auto bound = server.listen(config.port);
  if (!bound) {
    std::cerr << "bind failed: " << bound.error() << std::endl;
    return 1;
  }
  server.serve_until_signal([&memory_return] {
    std::cout << "收到退出信号，正在优雅关闭 ONDREL 服务..." << std::endl;
    memory_return.stop();
  });
  // Pool threads may still run abandoned jobs (a download); end without
  // unwinding them.
  std::cout.flush();
  std::_Exit(0);
}
