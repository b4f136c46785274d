#include "support/http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

#include "base/text.hpp"

namespace ondrel::test {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is an expected outcome that tests can ask about, hence -1; only failing to
  // create a socket throws.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

const std::string* RawResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

Json RawResponse::json() const {
  auto parsed = parse_json(body);
  return parsed ? parsed.value() : Json();
}

std::string exchange_raw(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds deadline) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // `send` may take only part of the bytes, so the loop continues from `sent`. MSG_NOSIGNAL
    // turns a write to a closed connection into an error instead of a SIGPIPE that would end the
    // test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A failed send does not return early: the server may have answered before it stopped reading,
    // and that answer is still collected below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  const auto until = std::chrono::steady_clock::now() + deadline;
  char buffer[65536];
  for (;;) {
    // The time left is worked out anew on each round, so the deadline bounds the whole read and a
    // peer that trickles bytes cannot extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

RawResponse parse_response(std::string_view bytes, bool head) {
  RawResponse response;
  const std::size_t end_of_head = bytes.find("\r\n\r\n");
  // Without a complete head the response keeps status 0, which is also what an empty exchange
  // after a refused connection yields.
  if (end_of_head == std::string_view::npos || !bytes.starts_with("HTTP/1.")) return response;
  std::string_view head_text = bytes.substr(0, end_of_head);
  const std::size_t line_end = head_text.find("\r\n");
  const std::string_view status_line = head_text.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the code fills positions 9 to 11 and the reason starts at 13,
  // after the blank.
  response.status = std::stoi(std::string(status_line.substr(9, 3)));
  if (status_line.size() > 13) response.reason = std::string(status_line.substr(13));
  std::size_t pos = line_end == std::string_view::npos ? head_text.size() : line_end + 2;
  std::size_t content_length = 0;
  bool chunked = false;
  while (pos < head_text.size()) {
    std::size_t next = head_text.find("\r\n", pos);
    if (next == std::string_view::npos) next = head_text.size();
    const std::string_view line = head_text.substr(pos, next - pos);
    const std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (ascii_iequals(name, "content-length")) content_length = std::stoul(value);
    if (ascii_iequals(name, "transfer-encoding") && value == "chunked") chunked = true;
    response.headers.push_back({std::move(name), std::move(value)});
    pos = next + 2;
  }
  if (head) return response;
  std::string_view rest = bytes.substr(end_of_head + 4);
  if (chunked) {
    while (!rest.empty()) {
      const std::size_t size_end = rest.find("\r\n");
      // Chunk sizes are hexadecimal: "1a" means 26 bytes. `stoul` stops at the first character
      // that is no hex digit, so an extension after the size is ignored.
      const std::size_t size = std::stoul(std::string(rest.substr(0, size_end)), nullptr, 16);
      if (size == 0) break;
      response.body.append(rest.substr(size_end + 2, size));
      // Steps over the size line, the data and the CRLF behind it: for "3\r\nabc\r\n" that is 1 +
      // 2 + 3 + 2 = 8 characters.
      rest.remove_prefix(size_end + 2 + size + 2);
    }
  } else {
    // The cut keeps a following response on the same connection out of this body. With no
    // Content-Length the length stays 0 and the body is empty.
    response.body = std::string(rest.substr(0, content_length));
  }
  return response;
}

RawResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                         std::string_view body, const Headers& headers) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // Methods that normally carry a body announce even an empty one with "Content-Length: 0", so the
  // server knows that nothing follows.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // `exchange_raw` reads until the peer closes, so without this header a server that keeps
  // connections alive would hold every call until the deadline.
  request += "Connection: close\r\n\r\n";
  request += body;
  return parse_response(exchange_raw(port, request), method == "HEAD");
}

RawResponse json_request(std::uint16_t port, std::string_view method, std::string_view target,
                         const Json& body) {
  return http_request(port, method, target, to_compact_json(body),
                      {{"Content-Type", "application/json"}});
}

// Binding with port 0 lets the kernel pick a free port, which `getsockname` then reads back. The
// socket stays open, and so keeps the port, until the destructor.
RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

int claim_name(std::string_view name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() > sizeof address.sun_path - 1) throw std::invalid_argument("name too long");
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Claims `port` for this process until it ends, among all processes that
// draw ports here: the tests run as separate processes, and two of them could
// otherwise both find the same port free before either binds it.
bool claim_port(std::uint16_t port) {
  // Held open on purpose: the claim lasts as long as the process.
  return claim_name("ondrel-test-port-" + std::to_string(port)) >= 0;
}

}  // namespace

// Draws until a port passes two tests: no process using this function has claimed it, and nothing
// else has it bound. The remainder of `draw()` by 12000 is 0 to 11999, giving ports 20000 to
// 31999.
std::uint16_t free_port() {
  constexpr std::uint16_t kLowest = 20000;
  constexpr std::uint16_t kCount = 12000;  // up to 31999; bind(0) starts at 32768
  static std::mt19937 draw(std::random_device{}());
  // Threads share the one generator, which is not safe for concurrent use.
  static std::mutex drawing;
  for (;;) {
    std::uint16_t port;
    {
      const std::lock_guard lock(drawing);
      port = static_cast<std::uint16_t>(kLowest + draw() % kCount);
      if (!claim_port(port)) continue;  // handed out already, here or elsewhere
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The probe never listens or connects, so closing it frees the port at once for the server
    // under test. A port that fails here stays claimed and is not drawn again.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
}

}  // namespace ondrel::test
