#pragma once

// Outbound HTTP/1.1 over libcurl. Calls block their thread: handlers make them
// from the blocking pool, download jobs from their own threads. Each call has
// a libcurl handle of its own, closed with its connections when the call
// ends: nothing is pooled or kept from one call to the next.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_header.hpp"
#include "base/result.hpp"

namespace ondrel {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  // A byte range such as "4096-", sent as "Range: bytes=4096-" with every
  // request of the call, the redirected ones included.
  std::string range{};
};

struct HttpResponse {
  unsigned status = 0;
  std::string reason;  // as the peer sent it
  HeaderList headers;  // in arrival order, names as sent
  std::string body;    // empty when streamed or not read
  // Set when the status line and headers arrived but the body could not be
  // read to its end (deadline, broken connection, over the size cap).
  std::optional<std::string> body_error;
  // The body ran past the client's size cap (buffered calls only); then
  // `body_error` is set as well.
  bool body_over_cap = false;

  // The first header of that name, compared without regard to case.
  const std::string* header(std::string_view name) const;
};

struct HttpClientOptions {
  // One deadline over connecting, sending and reading the whole body.
  // Without one not even connecting has a limit of its own.
  std::optional<std::chrono::milliseconds> timeout;
  // Honour the standard proxy variables (upper- and lower-case) when true.
  // Error texts then never name the proxy, whose address may carry a
  // password.
  bool use_proxy_environment = false;
  // Redirects followed; 0 hands a 3xx back to the caller as it came.
  long max_redirects = 0;
  // Only https:// addresses, for the request and for every redirect.
  bool https_only = false;
  // The CA bundle that TLS peers are verified against, in place of the
  // system store; empty keeps the store.
  std::string ca_file{};
  // libcurl's receive buffer (the most one body piece holds); 0 keeps its
  // default.
  long receive_buffer_bytes = 0;
  // Bodies longer than this end in `body_error` (buffered calls only).
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Looked at with every piece of the body and at least every tenth of a
  // second; setting it aborts the transfer.
  const std::atomic<bool>* cancel = nullptr;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  // Called once when the status line and headers are in. Returning false
  // ends the call there: the body is not read and the response is returned.
  using HeadCallback = std::function<bool(const HttpResponse&)>;
  // Called with each piece of the body. Returning false aborts the call,
  // which then ends with `body_error` set.
  using ChunkCallback = std::function<bool(std::string_view)>;

  // Fails (with the client's error text) only when no complete status line
  // and header block arrived: refused, unreachable, deadline before the
  // reply, broken connection, an invalid request. The body is buffered up to
  // the size cap; `on_head` may decline it, as for `stream`. A `CallJournal`
  // in scope on the thread may answer in place of the peer.
  Result<HttpResponse> send(const HttpRequest& request,
                            const HeadCallback& on_head = nullptr) const;
  Result<HttpResponse> stream(const HttpRequest& request, const HeadCallback& on_head,
                              const ChunkCallback& on_chunk) const;

 private:
  Result<HttpResponse> buffered(const HttpRequest& request, const HeadCallback& on_head) const;
  Result<HttpResponse> perform(const HttpRequest& request, const HeadCallback& on_head,
                               const ChunkCallback& on_chunk) const;

  HttpClientOptions options_;
};

// The client of every call to a local service: no proxy, no redirects, and
// one deadline of `timeout_secs` over the whole call.
HttpClient new_http_client(std::uint64_t timeout_secs);
// The same with a deadline in milliseconds, for callers that need finer ones.
HttpClient new_http_client(std::chrono::milliseconds timeout);

// Sets libcurl up; only the first call does anything. The server makes it at
// start, before any thread starts, as libcurl asks; every call out makes it
// again, so a program that skipped it (a test) still gets a working client.
void init_http_client_library();

}  // namespace ondrel
