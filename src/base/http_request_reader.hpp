#pragma once

// Reading one request off a connection: its head, then its body under the
// route's limit. Written over any Beast stream, so that bytes held in memory
// can drive it as well as a socket. Only the HTTP server and the fuzz target
// of the reader include this; the rest of the program sees RequestHead.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/http_server.hpp"

namespace ondrel::http_reader {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using HeadParser = http::request_parser<http::empty_body>;

enum class HeadOutcome {
  read,       // the head is in the parser
  ended,      // the connection ended or failed before a whole head
  too_large,  // the head is over its limit
  malformed,  // not an HTTP/1 request head
};

HeadOutcome head_outcome(const boost::system::error_code& ec);

// What the program sees of a head that was read.
RequestHead request_head(const HeadParser& parser);

enum class BodyOutcome {
  read,        // the whole body is in `text` (empty when the request has none)
  too_large,   // over the limit: by its declared length or by what arrived
  unreadable,  // framing failed or the connection ended; `error` says how
};

struct Body {
  BodyOutcome outcome = BodyOutcome::read;
  std::string text;
  std::string error;
};

inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

bool expects_continue(const HeadParser& parser);

template <class Stream>
asio::awaitable<HeadOutcome> read_head(Stream& stream, beast::flat_buffer& buffer,
                                       HeadParser& parser, std::size_t header_limit) {
  parser.header_limit(static_cast<std::uint32_t>(header_limit));
  parser.body_limit(boost::none);  // read_body applies the route's limit
  auto [ec, bytes] =
      co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  co_return head_outcome(ec);
}

// Reads the body of the request whose head is in `head`, which this takes
// over. A client that waits for "100 Continue" gets it before the first read.
template <class Stream>
asio::awaitable<Body> read_body(Stream& stream, beast::flat_buffer& buffer, HeadParser& head,
                                std::size_t limit) {
  Body body;
  const auto length = head.content_length();
  if (!head.chunked() && (!length || *length == 0)) co_return body;
  if (length && *length > limit) {
    body.outcome = BodyOutcome::too_large;
    co_return body;
  }
  if (expects_continue(head)) {
    co_await asio::async_write(stream, asio::buffer(kContinueLine),
                               asio::as_tuple(asio::use_awaitable));
  }
  http::request_parser<http::string_body> parser(std::move(head));
  parser.body_limit(limit);
  auto [ec, bytes] =
      co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (ec == http::error::body_limit) {
    body.outcome = BodyOutcome::too_large;
  } else if (ec) {
    body.outcome = BodyOutcome::unreadable;
    body.error = ec.message();
  } else {
    body.text = std::move(parser.get().body());
  }
  co_return body;
}

}  // namespace ondrel::http_reader
