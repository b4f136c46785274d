#include "support/server_fixture.hpp"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/ids.hpp"

namespace ondrel::test {

std::filesystem::path support_dir() { return ONDREL_TEST_SUPPORT_DIR; }

TestServer::TestServer(ServerSetup setup) {
  dir_ = std::filesystem::temp_directory_path() / ("ondrel-test-" + Uuid::random_v4().simple());
  std::filesystem::create_directories(dir_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SpawnOptions options;
    options.argv = {ONDREL_SERVER_BINARY};
    options.working_dir = dir_;
    options.out = Stdio::pipe;
    options.err = Stdio::pipe;
    if (setup.choose_port) {
      port_ = free_port();
      options.extra_env.emplace_back("ONDREL_PORT", std::to_string(port_));
    } else if (const auto it = setup.env.find("ONDREL_PORT"); it != setup.env.end()) {
      port_ = static_cast<std::uint16_t>(std::atoi(it->second.c_str()));
    }
    for (const auto& [name, value] : setup.env) options.extra_env.emplace_back(name, value);
    auto spawned = spawn_process(options);
    if (!spawned) throw std::runtime_error("cannot start the server: " + spawned.error());
    process_.emplace(std::move(spawned.value()));
    if (!setup.wait_until_ready) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (process_->try_wait()) break;  // ended early: the port was taken
      if (http_request(port_, "GET", "/api/health").status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop(SIGKILL);
  }
  throw std::runtime_error("the server did not become ready");
}

TestServer::~TestServer() {
  if (process_) stop(SIGKILL);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TestServer::signal(int signal) {
  // A reaped pid may already belong to another process.
  if (process_ && !process_->try_wait()) ::kill(process_->pid(), signal);
}

TestServer::Ended TestServer::stop(int signal) {
  Ended ended;
  if (!process_) return ended;
  this->signal(signal);
  auto output = process_->collect();
  process_.reset();
  ended.status = output.status;
  ended.out = std::move(output.out);
  ended.err = std::move(output.err);
  return ended;
}

}  // namespace ondrel::test
