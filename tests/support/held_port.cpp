#include "support/held_port.hpp"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "support/http_test_client.hpp"
#include "support/poll.hpp"

namespace ondrel::test {

HeldPort::HeldPort(int turn, std::unique_ptr<FakeHttpService> service)
    : turn_(turn), service_(std::move(service)) {}

HeldPort::HeldPort(HeldPort&& other) noexcept
    : turn_(std::exchange(other.turn_, -1)), service_(std::move(other.service_)) {}

HeldPort::~HeldPort() {
  service_.reset();  // stops listening before the next test may take its turn
  if (turn_ >= 0) ::close(turn_);
}

Result<HeldPort> hold_port(std::uint16_t port) {
  const std::string name = "ondrel-test-held-port-" + std::to_string(port);
  int turn = -1;
  if (!poll_until([&] { return (turn = claim_name(name)) >= 0; }, std::chrono::seconds(60))) {
    throw std::runtime_error("another test held 127.0.0.1:" + std::to_string(port) +
                             " for a minute");
  }
  try {
    auto service = std::make_unique<FakeHttpService>(port);
    service->otherwise(FakeReply::with_mode(FakeReply::Mode::close_immediately));
    return HeldPort(turn, std::move(service));
  } catch (const std::system_error& error) {
    ::close(turn);
    if (error.code() != std::errc::address_in_use) throw;
    return Fail{"127.0.0.1:" + std::to_string(port) +
                " is taken by a service of this machine, which the test must not reach"};
  }
}

}  // namespace ondrel::test
