#pragma once

// A deliberately small HTTP/1.1 client for tests: one connection per call,
// exact control over the bytes sent.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel::test {

struct RawResponse {
  int status = 0;  // 0 when no status line arrived
  std::string reason;
  HeaderList headers;
  std::string body;

  const std::string* header(std::string_view name) const;
  // The body parsed as JSON; null when it is not JSON.
  Json json() const;
};

using Headers = HeaderList;

// A socket connected to 127.0.0.1:port, or -1 when nothing accepts there.
int connect_loopback(std::uint16_t port);

// Sends `bytes` to 127.0.0.1:port and reads until the peer closes or the
// deadline passes; returns everything read.
std::string exchange_raw(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Parses one response from the front of `bytes` (no body for `head`).
RawResponse parse_response(std::string_view bytes, bool head = false);

// One request with "Connection: close"; Host and Content-Length are added.
RawResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                         std::string_view body = {}, const Headers& headers = {});

// A request with a JSON body and "Content-Type: application/json".
RawResponse json_request(std::uint16_t port, std::string_view method, std::string_view target,
                         const Json& body);

// The body of an error reply: {"error": text}.
inline Json error_body(std::string_view text) { return Json{{"error", text}}; }

// A Unix socket of the abstract namespace bound to `name`: at most one process
// of the machine holds a name at a time, and the kernel drops it when the
// socket is closed or the process ends, so nothing is left behind. -1 while
// another socket holds the name.
int claim_name(std::string_view name);

// A port on 127.0.0.1 that was free a moment ago, drawn below the range the
// kernel hands out for bind(0) and outgoing connections: a port that the test
// gives to a server is then not taken meanwhile by another test's listener or
// client, which the kernel would place in that range. No two processes of
// the test run are handed the same port.
std::uint16_t free_port();

// A port on 127.0.0.1 that refuses connections for as long as this lives: it
// is bound but not listening, so no other test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace ondrel::test
