#include "base/http_server.hpp"

#include <fcntl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/blocking_pool.hpp"
#include "base/http_request_reader.hpp"
#include "base/os_error.hpp"

namespace ondrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// How long a connection that we close early may go on sending before we stop
// draining it; see lingering_close.
constexpr auto kLingerTime = std::chrono::seconds(2);

// The answer to a request that is not HTTP, when the router has none better.
constexpr std::string_view kBadRequest = "Bad Request";
// How long accepting rests when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the job's reply. Deliberately not a coroutine itself, and fed
// a named job: g++ 12 mishandles temporaries inside co_await expressions.
auto run_blocking(std::shared_ptr<std::function<Reply()>> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Reply)>(
      [](auto handler, std::shared_ptr<std::function<Reply()>> task) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // The pool takes copyable jobs; the completion handler is move-only.
        auto pending = std::make_shared<decltype(handler)>(std::move(handler));
        blocking_pool().post([job = std::move(task), pending, work = std::move(work)]() mutable {
          Reply reply = (*job)();
          asio::post(work.get_executor(), [pending, reply = std::move(reply)]() mutable {
            std::move (*pending)(std::move(reply));
          });
          work.reset();
        });
      },
      asio::use_awaitable, std::move(job));
}

Reply guarded_run(const std::function<Reply(std::string&&)>& run, std::string&& body) {
  try {
    return run(std::move(body));
  } catch (const std::exception& error) {
    return api_error_owned(500, error.what());
  }
}

}  // namespace

const std::string* RequestHead::header(std::string_view name) const {
  return find_header(headers, name);
}

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;  // its executor is the connection's own strand
  // Its reply is being written, which a shutdown lets finish. Before that a
  // shutdown cancels what the socket waits for: the next request or the rest
  // of one. A handler that runs waits for no socket, so it still answers.
  bool answering = false;
};

namespace {

// A connection's socket as its requests are read: once the server is
// shutting down, a read that would begin ends at once as cancelled. The
// shutdown cancels the read in progress; a head or a body is many reads, and
// this stops the ones Beast would begin after it.
class RequestStream {
 public:
  using executor_type = tcp::socket::executor_type;

  RequestStream(tcp::socket& socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}

  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          if (stopping_) {
            asio::post(socket_.get_executor(),
                       asio::append(std::move(handler), error_code(asio::error::operation_aborted),
                                    std::size_t{0}));
            return;
          }
          socket_.async_read_some(into, std::move(handler));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  tcp::socket& socket_;
  const std::atomic<bool>& stopping_;
};

// What a request's head says about answering it, kept before the body is read
// (reading the body takes the head's parser over).
struct RequestFrame {
  unsigned version = 11;
  bool head_request = false;
  bool keep_alive = true;
};

RequestFrame frame_of(const http_reader::HeadParser& parser) {
  const auto& request = parser.get();
  return RequestFrame{request.version() == 10 ? 10u : 11u, request.method() == http::verb::head,
                      request.keep_alive()};
}

// One request's answer and how the connection goes on after it.
struct Exchange {
  Reply reply;
  bool close = false;   // end the connection after the reply
  bool linger = false;  // ...draining what the client still sends first
};

// A reply sent while the request's body has not been read (or not whole):
// the connection ends after it, lingering so that the client sees the reply.
Exchange early(Reply reply, bool body_left) {
  return Exchange{std::move(reply), body_left, body_left};
}

// Refused heads: over the size limit, or not HTTP.
Refusal head_refusal(http_reader::HeadOutcome outcome) {
  switch (outcome) {
    case http_reader::HeadOutcome::too_large:
      return text_reply(431, "Request Header Fields Too Large");
    case http_reader::HeadOutcome::malformed:
      return text_reply(400, std::string(kBadRequest));
    case http_reader::HeadOutcome::read:
    case http_reader::HeadOutcome::ended:
      break;
  }
  return std::nullopt;
}

// Accept errors that mean the process or the system is out of descriptors or
// memory: accepting again at once fails the same way until something closes.
bool is_resource_exhaustion(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

struct HttpServer::Impl {
  Impl(RequestRouter r, HttpServerOptions o) : router(std::move(r)), options(o) {}

  RequestRouter router;
  HttpServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  std::atomic<bool> stopping{false};
  std::mutex connections_mutex;
  std::set<std::shared_ptr<Connection>> connections;

  asio::awaitable<void> accept_loop();
  void start_connection(tcp::socket socket);
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  asio::awaitable<std::optional<Exchange>> answer(RequestStream& stream, beast::flat_buffer& buffer,
                                                  http_reader::HeadParser& parser);
  asio::awaitable<Reply> run(Dispatch& dispatch, std::string body);
  asio::awaitable<bool> write_reply(tcp::socket& socket, Reply reply, const RequestFrame& frame,
                                    bool close);
  asio::awaitable<void> lingering_close(std::shared_ptr<Connection> connection);
  void end_connection(const std::shared_ptr<Connection>& connection);
  void begin_shutdown();
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kAsTuple);
    if (stopping || ec == asio::error::operation_aborted) co_return;
    if (!ec) {
      start_connection(std::move(socket));
    } else if (is_resource_exhaustion(ec)) {
      // Wait for connections to end instead of spinning on the failure; the
      // open connections are served meanwhile on their own strands.
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kAsTuple);
    }
    // Any other failed accept (an aborted handshake) ends nothing else.
  }
}

void HttpServer::Impl::start_connection(tcp::socket socket) {
  set_close_on_exec(socket.native_handle());
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(std::move(socket));
  {
    std::lock_guard lock(connections_mutex);
    connections.insert(connection);
  }
  auto executor = connection->socket.get_executor();
  asio::co_spawn(executor, serve(std::move(connection)), asio::detached);
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> connection) {
  tcp::socket& socket = connection->socket;
  RequestStream stream(socket, stopping);
  beast::flat_buffer buffer;
  for (;;) {
    connection->answering = false;
    http_reader::HeadParser parser;
    const auto outcome =
        co_await http_reader::read_head(stream, buffer, parser, options.header_limit);
    if (outcome != http_reader::HeadOutcome::read) {
      if (auto refusal = head_refusal(outcome)) {
        co_await write_reply(socket, std::move(*refusal), RequestFrame{}, true);
      }
      break;
    }
    const RequestFrame frame = frame_of(parser);
    std::optional<Exchange> exchange = co_await answer(stream, buffer, parser);
    if (!exchange) break;
    connection->answering = true;
    const bool close = exchange->close || !frame.keep_alive || stopping;
    const bool written = co_await write_reply(socket, std::move(exchange->reply), frame, close);
    if (options.on_request_answered) options.on_request_answered();
    if (!written) break;
    if (close) {
      if (exchange->linger) co_await lingering_close(connection);
      break;
    }
  }
  end_connection(connection);
}

// Routes the request, reads its body where the route runs, and runs it.
// Nothing when the body stopped arriving because the server shuts down: the
// request is dropped as an idle connection would be.
asio::awaitable<std::optional<Exchange>> HttpServer::Impl::answer(RequestStream& stream,
                                                                  beast::flat_buffer& buffer,
                                                                  http_reader::HeadParser& parser) {
  const RequestHead head = http_reader::request_head(parser);
  Dispatch dispatch = router(head);
  if (dispatch.kind == Dispatch::Kind::reply_now) {
    co_return early(std::move(dispatch.reply), head.has_body);
  }
  http_reader::Body body =
      co_await http_reader::read_body(stream, buffer, parser, options.body_limit);
  switch (body.outcome) {
    case http_reader::BodyOutcome::too_large:
      if (dispatch.body_too_large) co_return early(std::move(*dispatch.body_too_large), true);
      {
        // A route that reads no body runs without it.
        Reply reply = co_await run(dispatch, {});
        co_return early(std::move(reply), true);
      }
    case http_reader::BodyOutcome::unreadable:
      if (stopping) co_return std::nullopt;
      // The request ends at the first input that cannot be read: no route
      // runs on a body that failed its framing, whether it reads it or not.
      {
        Reply reply = dispatch.body_unreadable ? dispatch.body_unreadable(body.error)
                                               : text_reply(400, std::string(kBadRequest));
        co_return Exchange{std::move(reply), true, false};
      }
    case http_reader::BodyOutcome::read:
      break;
  }
  Reply reply = co_await run(dispatch, std::move(body.text));
  co_return Exchange{std::move(reply)};
}

asio::awaitable<Reply> HttpServer::Impl::run(Dispatch& dispatch, std::string body) {
  if (dispatch.kind == Dispatch::Kind::run_inline) {
    co_return guarded_run(dispatch.run, std::move(body));
  }
  auto job = std::make_shared<std::function<Reply()>>(
      [run = std::move(dispatch.run), body = std::move(body)]() mutable {
        return guarded_run(run, std::move(body));
      });
  Reply reply = co_await run_blocking(std::move(job));
  co_return reply;
}

asio::awaitable<bool> HttpServer::Impl::write_reply(tcp::socket& socket, Reply reply,
                                                    const RequestFrame& frame, bool close) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                             frame.version};
  for (auto& [name, value] : reply.headers) response.insert(name, value);
  response.keep_alive(!close);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  // HEAD answers with the headers of the GET reply, its length included.
  if (frame.head_request) response.body().clear();
  auto [ec, written] = co_await http::async_write(socket, response, kAsTuple);
  co_return !ec;
}

// A reply sent before the request's body was read: stop sending, then read and
// drop what the client still sends for a moment, so that it sees our reply and
// not a reset.
asio::awaitable<void> HttpServer::Impl::lingering_close(std::shared_ptr<Connection> connection) {
  tcp::socket& socket = connection->socket;
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer deadline(socket.get_executor(), kLingerTime);
  // The timer can fire just as the client's last read completes; its handler
  // then runs after this coroutine and the connection's own have ended, so it
  // holds the connection itself.
  deadline.async_wait([connection](error_code timer_ec) {
    if (!timer_ec) {
      error_code ignored;
      connection->socket.cancel(ignored);
    }
  });
  std::array<char, 64 * 1024> sink;
  std::size_t drained = 0;
  while (drained < options.body_limit * 2) {
    auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(sink), kAsTuple);
    if (read_ec) break;
    drained += n;
  }
  deadline.cancel();
}

void HttpServer::Impl::end_connection(const std::shared_ptr<Connection>& connection) {
  error_code ignored;
  connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection->socket.close(ignored);
  std::lock_guard lock(connections_mutex);
  connections.erase(connection);
}

void HttpServer::Impl::begin_shutdown() {
  stopping = true;
  asio::post(acceptor.get_executor(), [this] {
    error_code ignored;
    acceptor.close(ignored);
  });
  std::lock_guard lock(connections_mutex);
  for (const auto& connection : connections) {
    asio::post(connection->socket.get_executor(), [connection] {
      if (!connection->answering) {
        error_code ignored;
        connection->socket.cancel(ignored);
      }
    });
  }
}

HttpServer::HttpServer(RequestRouter router, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), options)) {}

HttpServer::~HttpServer() = default;

Result<std::uint16_t> HttpServer::listen(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail{os_error_text(ec.value())};
  return acceptor.local_endpoint().port();
}

void HttpServer::serve_until_signal(const std::function<void()>& on_signal) {
  Impl& impl = *impl_;
  asio::signal_set signals(impl.ioc, SIGINT, SIGTERM);
  signals.async_wait([&impl, &signals, &on_signal](const error_code& ec, int) {
    if (ec) return;
    // Clearing the set gives both signals back their default action: a
    // second one during the graceful wait ends the process at once, killed
    // by that signal, as an interrupted console program ends.
    error_code ignored;
    signals.clear(ignored);
    on_signal();
    impl.begin_shutdown();
  });
  asio::co_spawn(impl.acceptor.get_executor(), impl.accept_loop(), asio::detached);

  unsigned threads = impl.options.io_threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&impl] { impl.ioc.run(); });
  impl.ioc.run();
  for (auto& worker : workers) worker.join();
}

}  // namespace ondrel
