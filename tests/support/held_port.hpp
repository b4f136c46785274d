#pragma once

// A fixed port of 127.0.0.1 that a route falls back to (Ollama's 11434, the
// engines' 8088 and 8090), held for a test that needs nothing to answer
// there: each request is recorded and its connection closed unanswered, so
// the server under test never reaches a service of this machine. The tests of
// a run that hold the same port take turns.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "support/fake_http_service.hpp"

namespace ondrel::test {

class HeldPort {
 public:
  HeldPort(HeldPort&& other) noexcept;
  HeldPort& operator=(HeldPort&&) = delete;
  ~HeldPort();

  std::vector<FakeRequest> requests() const { return service_->requests(); }
  std::size_t count(std::string_view method, std::string_view path) const {
    return service_->count(method, path);
  }

 private:
  friend Result<HeldPort> hold_port(std::uint16_t port);
  HeldPort(int turn, std::unique_ptr<FakeHttpService> service);

  int turn_;  // the claim that gives this test its turn
  std::unique_ptr<FakeHttpService> service_;
};

// Waits for this test's turn at `port` (throws when it does not come); fails,
// with the reason for a skip, when something outside the test run listens
// there.
Result<HeldPort> hold_port(std::uint16_t port);

}  // namespace ondrel::test
