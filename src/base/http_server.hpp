#pragma once

// The HTTP/1.1 server. Beast and the connection coroutines stay inside
// http_server.cpp and the request reader it uses; the rest of the program
// sees requests and replies only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_reply.hpp"
#include "base/result.hpp"

namespace ondrel {

// A request once its header is in; the body may still be arriving.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;
  bool has_body = false;  // a content length above zero, or chunked

  const std::string* header(std::string_view name) const;
};

// How the server should go on with a request, decided from its head.
struct Dispatch {
  enum class Kind {
    reply_now,     // answer `reply` without reading the body
    run_inline,    // run `run` on the io thread (cheap handlers only)
    run_blocking,  // run `run` on the blocking pool
  };
  Kind kind = Kind::reply_now;
  Reply reply;
  // Only for handlers that read a body: the reply to a body over the limit.
  // Without it such a body is left unread and `run` runs without it.
  std::optional<Reply> body_too_large;
  // Builds the reply to a body that could not be read (its framing failed or
  // the connection ended); `run` does not run then.
  std::function<Reply(std::string_view error)> body_unreadable;
  std::function<Reply(std::string&& body)> run;
};

using RequestRouter = std::function<Dispatch(const RequestHead&)>;

struct HttpServerOptions {
  std::size_t body_limit = 31'457'280;
  std::size_t header_limit = 64 * 1024;
  unsigned io_threads = 0;  // 0: one per logical processor
  // Runs on the io thread after each reply that answered a request was
  // written, or failed to be.
  std::function<void()> on_request_answered;
};

class HttpServer {
 public:
  HttpServer(RequestRouter router, HttpServerOptions options);
  ~HttpServer();

  // Binds 127.0.0.1:port and listens; the error is the system's text.
  Result<std::uint16_t> listen(std::uint16_t port);

  // Serves until the first SIGINT or SIGTERM, then shuts down gracefully:
  // stops accepting, closes the connections whose request has not fully
  // arrived (idle ones included), lets the requests being answered finish.
  // `on_signal` runs once when the signal arrives. A second SIGINT or SIGTERM
  // meanwhile kills the process by its default action.
  void serve_until_signal(const std::function<void()>& on_signal);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel
