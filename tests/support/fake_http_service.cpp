#include "support/fake_http_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "base/http_status.hpp"
#include "base/text.hpp"

namespace ondrel::test {

namespace {

constexpr std::size_t npos = std::string::npos;

// send may take only part of the data, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a write to a departed peer into an error return; otherwise SIGPIPE would end
// the test binary.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Request line and header lines of a head without its final blank line.
bool parse_head(std::string_view head, FakeRequest& request) {
  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  // Without a first space, npos + 1 wraps to 0 and this search fails as well, so the check below
  // covers both.
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == npos || second_space == npos) return false;
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  while (line_end != npos) {
    const auto start = line_end + 2;
    // On the last header line this yields npos; the oversized count is then clamped by substr to
    // the rest of the head, and the loop ends after that line.
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    if (colon == npos) continue;
    request.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return true;
}

std::string head_of(const FakeReply& reply, const FakeHeaders& framing) {
  std::string reason = reply.reason;
  if (reason.empty()) reason = std::string(reason_phrase(static_cast<unsigned>(reply.status)));
  std::string head;
  if (!reply.interim_headers.empty()) {
    head = "HTTP/1.1 103 Early Hints\r\n";
    for (const auto& [name, value] : reply.interim_headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
  }
  head += "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  for (const auto& [name, value] : framing) {
    if (find_header(reply.headers, name) == nullptr) head += name + ": " + value + "\r\n";
  }
  return head + "\r\n";
}

}  // namespace

FakeReply FakeReply::json(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

FakeReply FakeReply::with_mode(Mode mode, std::string body) {
  FakeReply reply;
  reply.mode = mode;
  reply.body = std::move(body);
  return reply;
}

const std::string* FakeRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

FakeHttpService::FakeHttpService(std::uint16_t port) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  wake_read_ = wake[0];
  wake_write_ = wake[1];

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
    throw std::system_error(error, std::generic_category(), "listening failed");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpService::~FakeHttpService() {
  // Set before the wake byte and the notification, so that a thread woken by either already sees
  // it.
  stopping_ = true;
  const char byte = 0;
  // The byte is never read, so the pipe stays readable for every thread that polls it, now or
  // later.
  [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
  {
    // Connection threads close their sockets under this lock, so no descriptor in the set can have
    // been closed and reused. It also keeps the notification from falling between a pausing
    // thread's check of stopping_ and its wait.
    std::lock_guard lock(mutex_);
    // Unblocks any thread stuck in send or recv on its connection.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
  }
  // Only the acceptor adds to connections_, so once it has ended the list can be walked without
  // the lock. Joining while holding the lock would deadlock, since each connection thread takes it
  // on its way out.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string FakeHttpService::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeHttpService::on(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  defaults_[{std::move(method), std::move(path)}] = std::move(reply);
}

void FakeHttpService::otherwise(FakeReply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

void FakeHttpService::push(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  // Queued replies are used up one by one and come before the default. With A and B pushed and C
  // set by on(), four requests get A, B, C, C.
  queued_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

std::vector<FakeRequest> FakeHttpService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpService::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const FakeRequest& r) { return r.method == method && r.path() == path; }));
}

std::optional<FakeRequest> FakeHttpService::last(std::string_view method,
                                                 std::string_view path) const {
  std::lock_guard lock(mutex_);
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->method == method && it->path() == path) return *it;
  }
  return std::nullopt;
}

// Returns at once if n requests are already recorded, and false if the timeout passes first. A
// request counts before its reply is sent, so this also works for replies that hang.
bool FakeHttpService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeHttpService::accept_loop() {
  while (true) {
    if (!wait_readable(listen_fd_)) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    connections_.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard erase_lock(mutex_);
      open_fds_.erase(fd);
      ::close(fd);
    });
  }
}

bool FakeHttpService::wait_readable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe is checked first, so shutdown wins over pending input.
    if (ready < 0 || fds[1].revents != 0) return false;
    // Any event counts, hang-up and error included; the recv that follows then reports which it
    // was.
    if (fds[0].revents != 0) return true;
  }
}

// True when the full delay has passed, false when the service is stopping. Recorded requests
// signal the same condition variable, but the predicate sends the thread back to waiting.
bool FakeHttpService::pause(std::chrono::milliseconds delay) const {
  if (delay.count() <= 0) return !stopping_;
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

void FakeHttpService::hang(int fd) const {
  char scratch[4096];
  // Whatever the peer still sends is dropped; the peer leaving ends the wait.
  while (wait_readable(fd)) {
    const ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

FakeReply FakeHttpService::reply_for(const FakeRequest& request) {
  const Key key{request.method, request.path()};
  std::lock_guard lock(mutex_);
  if (auto queue = queued_.find(key); queue != queued_.end() && !queue->second.empty()) {
    FakeReply reply = std::move(queue->second.front());
    queue->second.pop_front();
    return reply;
  }
  if (auto found = defaults_.find(key); found != defaults_.end()) return found->second;
  return fallback_;
}

void FakeHttpService::record(FakeRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

void FakeHttpService::serve(int fd) {
  // Kept across requests, as one read may already hold the start of the next request.
  std::string buffer;
  while (true) {
    std::optional<FakeRequest> request = read_request(fd, buffer);
    if (!request) return;
    const bool head_only = request->method == "HEAD";
    const std::string* connection = request->header("Connection");
    const bool peer_closes = connection != nullptr && ascii_lower(*connection) == "close";
    const FakeReply reply = reply_for(*request);
    // Recorded before the reply goes out, so a client that has its answer will find the request
    // listed. The request is moved from here, so all that is needed from it is taken above.
    record(std::move(*request));
    if (!send_reply(fd, reply, head_only) || peer_closes) return;
  }
}

// Reads until the buffer holds at least size bytes; surplus bytes stay for later calls. False
// means the peer closed, an error occurred or the service is stopping.
bool FakeHttpService::fill(int fd, std::string& buffer, std::size_t size) const {
  char chunk[16384];
  while (buffer.size() < size) {
    if (!wait_readable(fd)) return false;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

std::size_t FakeHttpService::line_end(int fd, std::string& buffer, std::size_t from) const {
  std::size_t found;
  while ((found = buffer.find("\r\n", from)) == npos) {
    // Asks for at least one more byte, then searches again from the same place, which finds a line
    // end split between two reads.
    if (!fill(fd, buffer, buffer.size() + 1)) return npos;
  }
  return found;
}

std::optional<FakeRequest> FakeHttpService::read_request(int fd, std::string& buffer) const {
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == npos) {
    if (!fill(fd, buffer, buffer.size() + 1)) return std::nullopt;
  }
  FakeRequest request;
  if (!parse_head(std::string_view(buffer).substr(0, head_end), request)) return std::nullopt;
  // Counts the bytes at the front of the buffer that belong to this request. For "GET / HTTP/1.1"
  // with the one header "Host: a", head_end is 23 and the body starts at 27.
  std::size_t consumed = head_end + 4;

  const std::string* expect = request.header("Expect");
  // A client that sends this header may hold its body back until it gets the interim response, so
  // it must go out before the body is read.
  if (expect != nullptr && ascii_lower(*expect) == "100-continue" &&
      !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  const std::string* encoding = request.header("Transfer-Encoding");
  if (encoding != nullptr && ascii_lower(*encoding) == "chunked") {
    if (!read_chunked_body(fd, buffer, consumed, request.body)) return std::nullopt;
  } else if (const std::string* length = request.header("Content-Length")) {
    const auto parsed = parse_unsigned_decimal(*length);
    if (!parsed) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(*parsed);
    if (!fill(fd, buffer, consumed + size)) return std::nullopt;
    request.body = buffer.substr(consumed, size);
    consumed += size;
  }
  // Holds the bytes as received, chunk sizes included, whereas body is decoded.
  request.raw = buffer.substr(0, consumed);
  buffer.erase(0, consumed);
  return request;
}

// Moves consumed past the whole chunked body. For "5\r\nhello\r\n0\r\n\r\n" it goes from 0 to 3
// after the size line, 10 after the data, 13 after the zero size and 15 after the blank line.
bool FakeHttpService::read_chunked_body(int fd, std::string& buffer, std::size_t& consumed,
                                        std::string& body) const {
  while (true) {
    const std::size_t size_end = line_end(fd, buffer, consumed);
    if (size_end == npos) return false;
    std::size_t size = 0;
    // Taken only after line_end, which can grow the buffer and move its storage.
    const char* digits = buffer.data() + consumed;
    const char* digits_end = buffer.data() + size_end;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension after the
    // size is ignored.
    if (std::from_chars(digits, digits_end, size, 16).ec != std::errc()) return false;
    consumed = size_end + 2;
    if (size == 0) break;
    if (!fill(fd, buffer, consumed + size + 2)) return false;
    body += buffer.substr(consumed, size);
    consumed += size + 2;
  }
  // Trailers, if any, up to the blank line.
  for (std::size_t end; (end = line_end(fd, buffer, consumed)) != consumed; consumed = end + 2) {
    // A failed read gives npos, which differs from consumed and so enters the loop; returning here
    // keeps npos from being used as a position.
    if (end == npos) return false;
  }
  consumed += 2;
  return true;
}

// Returns whether the connection can serve another request. On false, serve ends and its thread
// closes the socket, which is how the cut-off modes drop the client.
bool FakeHttpService::send_reply(int fd, const FakeReply& reply, bool head_only) const {
  using Mode = FakeReply::Mode;
  // slow_body and endless_body pause between pieces instead of before the head.
  if (reply.mode != Mode::slow_body && reply.mode != Mode::endless_body && !pause(reply.delay)) {
    return false;
  }
  switch (reply.mode) {
    case Mode::normal:
      return send_normal(fd, reply, head_only);
    case Mode::chunked:
      return send_chunked(fd, reply);
    case Mode::hang_before_reply:
      hang(fd);
      return false;
    case Mode::hang_after_headers:
      send_head_then_hang(fd, reply);
      return false;
    case Mode::close_immediately:
      return false;
    case Mode::endless_body:
      send_endless(fd, reply);
      return false;
    case Mode::slow_body:
      return send_slow(fd, reply);
    case Mode::body_then_hang:
      send_body_then_hang(fd, reply);
      return false;
  }
  return false;
}

bool FakeHttpService::send_normal(int fd, const FakeReply& reply, bool head_only) const {
  // Taken from the full body even for HEAD, where the body itself is left out.
  const std::string length = std::to_string(reply.body.size());
  const std::string body = head_only ? std::string() : reply.body;
  return send_all(fd, head_of(reply, {{"Content-Length", length}}) + body);
}

bool FakeHttpService::send_chunked(int fd, const FakeReply& reply) const {
  if (!send_all(fd, head_of(reply, {{"Transfer-Encoding", "chunked"}}))) return false;
  // A third of the body, rounded up, so there are at most three chunks: 10 bytes go out as 4, 4
  // and 2. An empty body sends only the final chunk.
  const std::size_t piece = std::max<std::size_t>(1, (reply.body.size() + 2) / 3);
  for (std::size_t at = 0; at < reply.body.size(); at += piece) {
    const std::string part = reply.body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    if (!send_all(fd, size + part + "\r\n")) return false;
  }
  return send_all(fd, "0\r\n\r\n");
}

void FakeHttpService::send_head_then_hang(int fd, const FakeReply& reply) const {
  // At least 1, so the client expects a body even when the reply has none.
  const std::string announced = std::to_string(std::max<std::size_t>(reply.body.size(), 1));
  if (send_all(fd, head_of(reply, {{"Content-Length", announced}}))) hang(fd);
}

void FakeHttpService::send_endless(int fd, const FakeReply& reply) const {
  // Neither a length nor chunking is announced, so only the closing of the connection could end
  // the body.
  if (!send_all(fd, head_of(reply, {{"Connection", "close"}}))) return;
  // An empty piece would count as sent without touching the socket, and the loop would not notice
  // the peer leaving.
  const std::string piece = reply.body.empty() ? std::string(16384, 'x') : reply.body;
  while (send_all(fd, piece) && pause(reply.delay)) {
  }
}

bool FakeHttpService::send_slow(int fd, const FakeReply& reply) const {
  const std::string length = std::to_string(reply.body.size());
  if (!send_all(fd, head_of(reply, {{"Content-Length", length}}))) return false;
  for (const char byte : reply.body) {
    // The delay comes before each byte, so 20 bytes at 50 ms take at least a second.
    if (!pause(reply.delay) || !send_all(fd, std::string_view(&byte, 1))) return false;
  }
  return true;
}

void FakeHttpService::send_body_then_hang(int fd, const FakeReply& reply) const {
  if (!send_all(fd, head_of(reply, {{"Transfer-Encoding", "chunked"}}))) return;
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
  // A non-empty body arrives whole in one chunk, but the zero-size chunk that would end it does
  // not follow, so the client keeps waiting.
  if (send_all(fd, size + reply.body + "\r\n")) hang(fd);
}

}  // namespace ondrel::test
