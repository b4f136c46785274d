#pragma once

// The stand-in engine script (tests/support/stand_in_engine.py): placing it
// where the server looks for an engine's script, running it directly, and
// reading what it logged. What it left running is ended with a
// RecordedProcessReaper over its log.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"
#include "support/http_test_client.hpp"
#include "support/poll.hpp"
#include "support/process_watch.hpp"
#include "support/recorded_lines.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {

inline std::filesystem::path stand_in_engine_script() {
  return support_dir() / "stand_in_engine.py";
}

// Links the stand-in in as `base`/`folder`/`script`; returns that path.
inline std::filesystem::path install_stand_in_engine(const std::filesystem::path& base,
                                                     const std::string& folder,
                                                     const std::string& script) {
  const auto target = base / folder / script;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::create_symlink(stand_in_engine_script(), target);
  return target;
}

// An executable `path` that runs the python3 of the test's PATH with
// STAND_IN_INTERPRETER set to `marker`, so the stand-in tells which
// interpreter the server chose (PATH may hold a launcher that hides it).
inline void install_interpreter(const std::filesystem::path& path, const std::string& marker) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nSTAND_IN_INTERPRETER='" << marker << "' exec '"
                      << python3_program().string() << "' \"$@\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The entries of a stand-in log with the given `event` ("start" or "request").
inline std::vector<Json> stand_in_events(const std::filesystem::path& log, std::string_view event) {
  std::vector<Json> entries;
  for (Json& entry : recorded_lines(log)) {
    if (text_at(entry, {"event"}) == event) entries.push_back(std::move(entry));
  }
  return entries;
}

inline std::vector<Json> stand_in_starts(const std::filesystem::path& log) {
  return stand_in_events(log, "start");
}

// The requests for `path` that the stand-in answered.
inline std::vector<Json> stand_in_requests(const std::filesystem::path& log,
                                           std::string_view path) {
  std::vector<Json> matching;
  for (Json& entry : stand_in_events(log, "request")) {
    if (text_at(entry, {"path"}) == path) matching.push_back(std::move(entry));
  }
  return matching;
}

inline pid_t stand_in_pid(const Json& start) {
  return static_cast<pid_t>(as_non_negative_integer(find_key(start, "pid")).value_or(0));
}

// True once something accepts connections on 127.0.0.1:`port`.
inline bool wait_for_listener(std::uint16_t port, std::chrono::milliseconds timeout) {
  return poll_until(
      [port] {
        const int fd = connect_loopback(port);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      timeout, std::chrono::milliseconds(10));
}

// A stand-in engine that the test itself runs on a free port, answering
// once this returns; killed at the end.
class StandInEngine {
 public:
  explicit StandInEngine(std::filesystem::path log,
                         const std::map<std::string, std::string>& env = {})
      : log_(std::move(log)) {
    const std::string python = python3_program().string();
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = free_port();
      SpawnOptions options;
      options.argv = {python,   stand_in_engine_script().string(),
                      "--host", "127.0.0.1",
                      "--port", std::to_string(port_)};
      options.extra_env = {{"STAND_IN_ENGINE_LOG", log_.string()}};
      for (const auto& [name, value] : env) options.extra_env.emplace_back(name, value);
      auto spawned = spawn_process(options);
      if (!spawned) throw std::runtime_error("cannot start the stand-in: " + spawned.error());
      child_.emplace(std::move(spawned.value()));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline && !child_->try_wait()) {
        if (wait_for_listener(port_, std::chrono::milliseconds(0))) {
          if (answers_as_itself()) return;
          break;  // another process took the port before the stand-in bound it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stop();  // the port was taken meanwhile, or it never came up
    }
    throw std::runtime_error("the stand-in engine did not come up");
  }
  ~StandInEngine() { stop(); }
  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // What the stand-in answers on `path` from now on.
  void set_reply(std::string_view path, int status, std::string_view body, int delay_ms = 0) const {
    const Json change{{"path", path}, {"status", status}, {"body", body}, {"delay_ms", delay_ms}};
    if (json_request(port_, "POST", "/stand-in/reply", change).status != 200) {
      throw std::runtime_error("the stand-in refused a reply setting");
    }
  }

 private:
  bool answers_as_itself() const {
    const RawResponse reply = http_request(port_, "GET", "/stand-in/pid");
    return reply.status == 200 && as_non_negative_integer(find_key(reply.json(), "pid")) ==
                                      static_cast<std::uint64_t>(child_->pid());
  }

  void stop() {
    if (!child_) return;
    child_->kill();
    child_->wait();
    child_.reset();
  }

  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> child_;
};

}  // namespace ondrel::test
