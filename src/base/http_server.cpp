#include "base/http_server.hpp"

#include <fcntl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include "base/blocking_pool.hpp"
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

// What an idle connection reads at once when a request begins.
constexpr std::size_t kFirstReadSize = 4096;

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor with the job's reply. Deliberately not a coroutine itself, and fed
// a named job: g++ 12 mishandles temporaries inside co_await expressions.
auto run_blocking(std::shared_ptr<std::function<Reply()>> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Reply)>(
      [](auto handler, std::shared_ptr<std::function<Reply()>> job) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // The pool takes copyable jobs; the completion handler is move-only.
        auto pending = std::make_shared<decltype(handler)>(std::move(handler));
        blocking_pool().post([job = std::move(job), pending, work = std::move(work)]() mutable {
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
  bool idle = false;   // waiting for the first byte of a request
};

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
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  asio::awaitable<bool> write_reply(tcp::socket& socket, Reply reply, unsigned version,
                                    bool head_request, bool close);
  asio::awaitable<void> lingering_close(tcp::socket& socket);
  void begin_shutdown();
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kAsTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || stopping) co_return;
      continue;  // a failed accept (descriptor limit, aborted handshake) ends nothing else
    }
    if (stopping) co_return;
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
}

asio::awaitable<bool> HttpServer::Impl::write_reply(tcp::socket& socket, Reply reply,
                                                    unsigned version, bool head_request,
                                                    bool close) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (auto& [name, value] : reply.headers) response.insert(name, value);
  response.keep_alive(!close);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  // HEAD answers with the headers of the GET reply, its length included.
  if (head_request) response.body().clear();
  auto [ec, written] = co_await http::async_write(socket, response, kAsTuple);
  co_return !ec;
}

// A reply sent before the request's body was read: stop sending, then read and
// drop what the client still sends for a moment, so that it sees our reply and
// not a reset.
asio::awaitable<void> HttpServer::Impl::lingering_close(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer deadline(socket.get_executor(), kLingerTime);
  deadline.async_wait([&socket](error_code timer_ec) {
    if (!timer_ec) {
      error_code ignored;
      socket.cancel(ignored);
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

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> connection) {
  tcp::socket& socket = connection->socket;
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.size() == 0) {
      // Idle until the first byte of the next request is in the buffer; from
      // then on the request is in flight and a shutdown lets it finish. A
      // readiness wait is not enough here: it can end without a byte to read,
      // and the header read after it would then hold the shutdown back.
      connection->idle = true;
      if (stopping) break;
      auto [first_ec, got] =
          co_await socket.async_read_some(buffer.prepare(kFirstReadSize), kAsTuple);
      connection->idle = false;
      if (first_ec) break;
      buffer.commit(got);
    }

    http::request_parser<http::empty_body> head_parser;
    head_parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    head_parser.body_limit(boost::none);  // the limit is applied below, per route
    auto [read_ec, header_bytes] =
        co_await http::async_read_header(socket, buffer, head_parser, kAsTuple);
    if (read_ec) {
      if (read_ec == http::error::header_limit) {
        co_await write_reply(socket, text_reply(431, "Request Header Fields Too Large"), 11, false,
                             true);
      } else if (read_ec.category() == make_error_code(http::error::bad_method).category() &&
                 read_ec != http::error::end_of_stream && read_ec != http::error::partial_message) {
        co_await write_reply(socket, text_reply(400, "Bad Request"), 11, false, true);
      }
      break;
    }

    const auto& request = head_parser.get();
    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    for (const auto& field : request) head.headers.emplace_back(field.name_string(), field.value());
    const auto content_length = head_parser.content_length();
    head.has_body = head_parser.chunked() || (content_length && *content_length > 0);
    const bool head_request = request.method() == http::verb::head;
    const unsigned version = request.version() == 10 ? 10 : 11;
    const bool expects_continue = beast::iequals(request[http::field::expect], "100-continue");
    bool close = !request.keep_alive();
    bool linger = false;

    Dispatch dispatch = router(head);
    Reply reply;
    if (dispatch.kind == Dispatch::Kind::reply_now) {
      reply = std::move(dispatch.reply);
      if (head.has_body) close = linger = true;
    } else {
      std::string body;
      bool skip_run = false;
      if (head.has_body) {
        const bool too_long = content_length && *content_length > options.body_limit;
        if (too_long) {
          close = linger = true;
          if (dispatch.body_too_large) {
            reply = std::move(*dispatch.body_too_large);
            skip_run = true;
          }
        } else {
          if (expects_continue) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(kContinue), kAsTuple);
          }
          http::request_parser<http::string_body> body_parser(std::move(head_parser));
          body_parser.body_limit(options.body_limit);
          auto [body_ec, body_bytes] =
              co_await http::async_read(socket, buffer, body_parser, kAsTuple);
          if (body_ec == http::error::body_limit) {
            close = linger = true;
            if (dispatch.body_too_large) {
              reply = std::move(*dispatch.body_too_large);
              skip_run = true;
            }
          } else if (body_ec) {
            close = true;
            if (dispatch.body_unreadable) {
              reply = dispatch.body_unreadable(body_ec.message());
              skip_run = true;
            }
          } else {
            body = std::move(body_parser.get().body());
          }
        }
      }
      if (!skip_run) {
        if (dispatch.kind == Dispatch::Kind::run_inline) {
          reply = guarded_run(dispatch.run, std::move(body));
        } else {
          auto job = std::make_shared<std::function<Reply()>>(
              [run = std::move(dispatch.run), body = std::move(body)]() mutable {
                return guarded_run(run, std::move(body));
              });
          reply = co_await run_blocking(std::move(job));
        }
      }
    }

    close = close || reply.close_connection || stopping;
    if (!co_await write_reply(socket, std::move(reply), version, head_request, close)) break;
    if (close) {
      if (linger) co_await lingering_close(socket);
      break;
    }
  }
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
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
      if (connection->idle) {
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
  signals.async_wait([&impl, &on_signal](const error_code& ec, int) {
    if (ec) return;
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
