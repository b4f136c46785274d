// Any bytes as what a client sends on one connection, read by the server's
// request reader as the server reads it: a head, then the body under a small
// limit, request after request while the connection lasts. The first byte sets
// the size of the pieces the bytes arrive in (0: all at once), so that heads
// and bodies split at every place. Whatever the reader takes in must keep its
// promises: a body within the limit, a failure with a description.

#include <boost/asio.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/http_request_reader.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using namespace ondrel::http_reader;

constexpr std::size_t kHeaderLimit = 2048;
constexpr std::size_t kBodyLimit = 4096;
constexpr int kMostRequests = 64;

// Bytes held in memory as a stream: reads hand them out in pieces, then the
// end of the stream; writes ("100 Continue") are taken and dropped.
class MemoryStream {
 public:
  using executor_type = asio::any_io_executor;

  MemoryStream(executor_type executor, std::string_view bytes, std::size_t piece)
      : executor_(std::move(executor)), rest_(bytes), piece_(piece) {}

  executor_type get_executor() const { return executor_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto done, const MutableBuffers& into) {
          error_code ec;
          std::size_t n = 0;
          if (rest_.empty()) {
            ec = asio::error::eof;
          } else {
            const std::size_t offered = piece_ == 0 ? rest_.size() : std::min(rest_.size(), piece_);
            n = asio::buffer_copy(into, asio::buffer(rest_.data(), offered));
            rest_.remove_prefix(n);
          }
          asio::post(executor_,
                     [done = std::move(done), ec, n]() mutable { std::move(done)(ec, n); });
        },
        handler, buffers);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto done, const ConstBuffers& from) {
          const std::size_t n = asio::buffer_size(from);
          asio::post(executor_,
                     [done = std::move(done), n]() mutable { std::move(done)(error_code{}, n); });
        },
        handler, buffers);
  }

 private:
  executor_type executor_;
  std::string_view rest_;
  std::size_t piece_;
};

asio::awaitable<void> read_requests(MemoryStream& stream) {
  beast::flat_buffer buffer;
  for (int i = 0; i < kMostRequests; ++i) {
    HeadParser parser;
    const HeadOutcome outcome = co_await read_head(stream, buffer, parser, kHeaderLimit);
    if (outcome != HeadOutcome::read) co_return;
    const ondrel::RequestHead head = request_head(parser);
    if (head.method.empty()) std::abort();
    const bool keep_alive = parser.get().keep_alive();
    const Body body = co_await read_body(stream, buffer, parser, kBodyLimit);
    switch (body.outcome) {
      case BodyOutcome::read:
        if (body.text.size() > kBodyLimit || (!head.has_body && !body.text.empty())) std::abort();
        break;
      case BodyOutcome::unreadable:
        if (body.error.empty()) std::abort();
        co_return;
      case BodyOutcome::too_large:
        if (!head.has_body) std::abort();
        co_return;
    }
    if (!keep_alive) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  asio::io_context ioc;
  MemoryStream stream(ioc.get_executor(),
                      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), data[0]);
  bool failed = false;
  asio::co_spawn(ioc, read_requests(stream),
                 [&failed](std::exception_ptr error) { failed = error != nullptr; });
  ioc.run();
  // The reader reports through its outcomes; it throws nothing.
  if (failed) std::abort();
  return 0;
}
