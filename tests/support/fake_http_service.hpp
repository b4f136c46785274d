#pragma once

// A small scripted HTTP/1.1 server on 127.0.0.1 for tests: replies are set by
// method and path, every request is recorded, and a reply can misbehave on
// purpose (hang, cut the connection, stream without end, trickle).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/http_reply.hpp"

namespace ondrel::test {

using FakeHeaders = HeaderList;

struct FakeReply {
  enum class Mode {
    normal,              // body with Content-Length
    chunked,             // body in a few chunks
    hang_before_reply,   // reads the request, never answers
    hang_after_headers,  // sends the head with a Content-Length, never the body
    close_immediately,   // closes the connection once the request is read
    endless_body,        // head without a length, then bytes until the peer leaves
    slow_body,           // body with Content-Length, one byte each `delay`
    body_then_hang,      // chunked head and the body as one chunk, never the end
  };

  int status = 200;
  std::string reason;  // empty: the standard phrase
  FakeHeaders headers;
  std::string body;
  Mode mode = Mode::normal;
  // Pause before the reply starts; for slow_body and endless_body the pause
  // between pieces of the body instead.
  std::chrono::milliseconds delay{0};
  // When not empty, sent first as the headers of a 103 Early Hints block.
  FakeHeaders interim_headers{};

  static FakeReply json(int status, std::string body);
  static FakeReply redirect(std::string location, int status = 302);
  static FakeReply with_mode(Mode mode, std::string body = {});
};

struct FakeRequest {
  std::string method;
  std::string target;  // path with query, as sent
  FakeHeaders headers;
  std::string body;  // decoded when it came chunked
  std::string raw;   // the bytes as received, head and body

  // Path without the query.
  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name, compared without regard to case.
  const std::string* header(std::string_view name) const;
};

class FakeHttpService {
 public:
  // On 127.0.0.1:`port`, a free one by default; throws std::system_error
  // when it cannot listen there.
  explicit FakeHttpService(std::uint16_t port = 0);
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(std::string_view path = "/") const;

  // The reply for every request to method and path (query ignored).
  void on(std::string method, std::string path, FakeReply reply);
  // The reply for every request that no `on` or `push` reply covers; a 404
  // unless set.
  void otherwise(FakeReply reply);
  // A reply used once, before the `on` reply; queued replies go in order.
  void push(std::string method, std::string path, FakeReply reply);

  std::vector<FakeRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  std::optional<FakeRequest> last(std::string_view method, std::string_view path) const;
  // True once at least `n` requests have arrived in all.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  using Key = std::pair<std::string, std::string>;

  void accept_loop();
  // One connection: requests read and answered in turn until either side ends it.
  void serve(int fd);

  // Reading a request; `buffer` keeps what arrived beyond it for the next one.
  std::optional<FakeRequest> read_request(int fd, std::string& buffer) const;
  bool read_chunked_body(int fd, std::string& buffer, std::size_t& consumed,
                         std::string& body) const;
  // Makes sure `buffer` holds at least `size` bytes.
  bool fill(int fd, std::string& buffer, std::size_t size) const;
  // The position of the next "\r\n" at or after `from`; npos when the peer left.
  std::size_t line_end(int fd, std::string& buffer, std::size_t from) const;

  // Sending a reply by its mode; false when the connection ends after it.
  bool send_reply(int fd, const FakeReply& reply, bool head_only) const;
  bool send_normal(int fd, const FakeReply& reply, bool head_only) const;
  bool send_chunked(int fd, const FakeReply& reply) const;
  void send_head_then_hang(int fd, const FakeReply& reply) const;
  void send_endless(int fd, const FakeReply& reply) const;
  bool send_slow(int fd, const FakeReply& reply) const;
  void send_body_then_hang(int fd, const FakeReply& reply) const;

  FakeReply reply_for(const FakeRequest& request);
  void record(FakeRequest request);
  // Waits until `fd` is readable; false when stopping or on an error.
  bool wait_readable(int fd) const;
  void hang(int fd) const;
  bool pause(std::chrono::milliseconds delay) const;

  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<Key, FakeReply> defaults_;
  std::map<Key, std::deque<FakeReply>> queued_;
  FakeReply fallback_ = FakeReply::json(404, R"({"error":"not found"})");
  std::vector<FakeRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace ondrel::test
