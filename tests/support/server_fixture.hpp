#pragma once

// Starts the real ondrel-server in a fresh temporary folder on a free port and
// talks HTTP to it. Every server test goes through here.

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/process.hpp"
#include "support/http_test_client.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {

struct ServerSetup {
  // Extra environment for the server (ONDREL_DATA_DIR, PATH, ...).
  std::map<std::string, std::string> env;
  // Skip ONDREL_PORT and let `env` choose it (start-up tests).
  bool choose_port = true;
  // Wait for the health check before returning.
  bool wait_until_ready = true;
};

class TestServer {
 public:
  explicit TestServer(ServerSetup setup = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // The server's current folder, removed with the fixture.
  const std::filesystem::path& dir() const { return folder_.path(); }
  // The default workshops folder below dir().
  std::filesystem::path workshops_dir() const { return dir() / "data" / "workshops"; }

  RawResponse request(std::string_view method, std::string_view target, std::string_view body = {},
                      const Headers& headers = {}) const {
    return http_request(port_, method, target, body, headers);
  }
  RawResponse json(std::string_view method, std::string_view target, const Json& body) const {
    return json_request(port_, method, target, body);
  }
  std::string raw(std::string_view bytes,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30)) const {
    return exchange_raw(port_, bytes, deadline);
  }

  // Sends `signal` and waits for the process to end.
  struct Ended {
    ExitStatus status;
    std::string out;
    std::string err;
  };
  Ended stop(int signal = SIGINT);
  void signal(int signal);

  // Whether the server still accepts connections on its port (no longer,
  // once a shutdown has begun).
  bool listening() const;
  // Whether the server has read every byte sent so far on `client`, a
  // connection to it: it has begun the request those bytes start.
  bool has_read_all_from(int client) const;

 private:
  TempFolder folder_{"ondrel-test-"};
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> process_;
};

// The folder of fake executables and stand-in scripts.
std::filesystem::path support_dir();

// The python3 of the test's PATH, which runs the stand-in scripts; throws
// when there is none.
std::filesystem::path python3_program();

}  // namespace ondrel::test
