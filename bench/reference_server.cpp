// The yardstick for ondrel-server's health check: a bare HTTP/1.1 server from
// the same libraries (Beast and Asio, C++20 coroutines, one io_context run by
// one thread per core, a strand and a coroutine per keep-alive connection)
// that answers every request with one fixed JSON body. It does no routing and
// no work, so it shows what the transport costs on this machine.
//
// usage: reference_server <port> <body> [lifetime-seconds]
// A body of the form "@<file>" is the file's content. Listens on 127.0.0.1 only, prints "listening
// <port>" once bound, and stops on SIGINT, SIGTERM or when its lifetime (default 600 s) is over.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<const std::string> body) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [read_ec, read_bytes] = co_await http::async_read(socket, buffer, request, kAsTuple);
    if (read_ec) break;
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = *body;
    response.prepare_payload();
    auto [write_ec, written] = co_await http::async_write(socket, response, kAsTuple);
    if (write_ec || !response.keep_alive()) break;
  }
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> accept_loop(asio::io_context& ioc, tcp::acceptor& acceptor,
                                  std::shared_ptr<const std::string> body) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kAsTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve(std::move(socket), body), asio::detached);
  }
}

std::string body_from_argument(const std::string& argument) {
  if (argument.empty() || argument[0] != '@') return argument;
  std::ifstream in(argument.substr(1), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: reference_server <port> <body> [lifetime-seconds]\n";
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 10));
  auto body = std::make_shared<const std::string>(body_from_argument(argv[2]));
  const long lifetime = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 600;
  std::signal(SIGPIPE, SIG_IGN);

  asio::io_context ioc;
  tcp::acceptor acceptor(asio::make_strand(ioc));
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "bind failed: " << ec.message() << '\n';
    return 1;
  }
  std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&ioc](const error_code&, int) { ioc.stop(); });
  asio::steady_timer end_of_life(ioc, std::chrono::seconds(std::max(1L, lifetime)));
  end_of_life.async_wait([&ioc](const error_code& timer_ec) {
    if (!timer_ec) ioc.stop();
  });
  asio::co_spawn(acceptor.get_executor(), accept_loop(ioc, acceptor, body), asio::detached);

  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& worker : workers) worker.join();
  return 0;
}
