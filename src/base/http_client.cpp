#include "base/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/call_journal.hpp"
#include "base/proxy_environment.hpp"
#include "base/text.hpp"

namespace ondrel {

namespace {

constexpr std::string_view kHttpBlanks = " \t\r\n";

std::string_view trim_http(std::string_view text) {
  const auto first = text.find_first_not_of(kHttpBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kHttpBlanks);
  return text.substr(first, last - first + 1);
}

// Line breaks would split a header; a NUL would cut the text curl reads.
bool has_forbidden_byte(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append_header(CurlHeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// What one transfer has seen so far; the curl callbacks write into it.
struct Transfer {
  CURL* curl = nullptr;
  const HttpClientOptions* options = nullptr;
  const HttpClient::HeadCallback* on_head = nullptr;
  const HttpClient::ChunkCallback* on_chunk = nullptr;

  HttpResponse response;
  bool in_block = false;            // inside a header block, after its status line
  bool head_done = false;           // the final header block was handed over
  std::size_t interim_headers = 0;  // of the interim blocks of this request
  bool stopped_at_head = false;
  bool chunk_refused = false;
  bool cancelled = false;

  bool cancel_requested() {
    if (options->cancel != nullptr && options->cancel->load()) cancelled = true;
    return cancelled;
  }

  // A 1xx block, whose headers curl keeps under an origin of their own.
  bool interim_status() const { return response.status >= 100 && response.status < 200; }

  // The block just ended is the reply the caller gets unless it is an interim
  // 1xx or a redirect that curl is about to follow.
  bool block_is_final() const {
    const unsigned status = response.status;
    if (interim_status() && status != 101) return false;
    if (options->max_redirects > 0 && status >= 300 && status < 400) {
      const std::string* location = response.header("Location");
      if (location != nullptr && !location->empty()) return false;
    }
    return true;
  }

  // The headers of the block just ended, from curl's store: names as sent,
  // values without the blanks around them, folded lines joined, in arrival
  // order. A final 101 skips those of the interim blocks before it.
  void take_block_headers() {
    const unsigned origin = interim_status() ? CURLH_1XX : CURLH_HEADER;
    std::size_t skipped = interim_status() ? interim_headers : 0;
    response.headers.clear();
    for (curl_header* header = curl_easy_nextheader(curl, origin, -1, nullptr); header != nullptr;
         header = curl_easy_nextheader(curl, origin, -1, header)) {
      if (skipped > 0) {
        --skipped;
      } else {
        response.headers.push_back({header->name, header->value});
      }
    }
  }

  // After a block that is not final: an interim one adds its headers to those
  // of its request; a redirect starts a new request.
  void pass_block() {
    interim_headers = interim_status() ? interim_headers + response.headers.size() : 0;
  }

  bool deliver_head() {
    head_done = true;
    if (on_head != nullptr && *on_head && !(*on_head)(response)) {
      stopped_at_head = true;
      return false;
    }
    return true;
  }
};

// The status code and the reason phrase, which curl's header store does not
// keep.
bool parse_status_line(std::string_view line, HttpResponse& response) {
  if (line.substr(0, 5) != "HTTP/") return false;
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3 ||
      !std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  response.status =
      static_cast<unsigned>((rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0'));
  response.reason = std::string(trim_http(rest.substr(3)));
  return true;
}

// Sees each line of the reply's head: the status line of each block, then
// its header lines, which curl stores itself, then the blank line that ends
// the block, where the final block is handed over.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Trailers of a chunked body come through here too; the head is settled.
  if (transfer.head_done) return length;

  const std::string_view raw(data, length);
  const std::string_view line = raw.substr(0, raw.find_last_not_of("\r\n") + 1);
  if (!transfer.in_block) {
    if (parse_status_line(line, transfer.response)) transfer.in_block = true;
    return length;
  }
  if (!line.empty()) return length;
  transfer.in_block = false;
  transfer.take_block_headers();
  if (!transfer.block_is_final()) {
    transfer.pass_block();
    return length;
  }
  return transfer.deliver_head() ? length : 0;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer.cancel_requested()) return 0;
  if (!transfer.head_done && !transfer.deliver_head()) return 0;
  if (transfer.on_chunk != nullptr && *transfer.on_chunk &&
      !(*transfer.on_chunk)(std::string_view(data, length))) {
    transfer.chunk_refused = true;
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel_requested() ? 1 : 0;
}

// curl's own wait between two progress calls stretches to a second while
// the peer is silent; a cancellable transfer runs its own loop and looks at
// the flag every kCancelPollMs instead.
constexpr int kCancelPollMs = 100;

CURLcode perform_cancellable(CURL* curl, Transfer& transfer) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return curl_easy_perform(curl);
  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return curl_easy_perform(curl);
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &left);
      result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                  : CURLE_RECV_ERROR;
      break;
    }
    if (transfer.cancel_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

long clamp_to_long(std::chrono::milliseconds value) {
  // A zero deadline is an instant one; curl would read 0 as "none".
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 1, LONG_MAX));
}

// libcurl would read the proxy variables itself, but skips the upper-case
// HTTP_PROXY (a guard against CGI's); we read them all and set the result,
// which also keeps libcurl from reading any. The proxy is returned.
std::string apply_proxy_environment(CURL* handle, const std::string& url) {
  const ProxyChoice choice = proxy_from_environment(url);
  curl_easy_setopt(handle, CURLOPT_PROXY, choice.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, choice.no_proxy.c_str());
  return choice.proxy;
}

// curl's detailed text, unless it names the proxy: then its generic one.
// A text that fills curl's buffer was cut, maybe inside the proxy's address,
// and is not searched for it.
std::string curl_error_text(CURLcode code, const char* buffer, const std::string& proxy) {
  const bool cut = std::strlen(buffer) >= CURL_ERROR_SIZE - 1;
  std::string text = trim(buffer);
  if (!proxy.empty()) {
    const std::string lower = ascii_lower(text);
    const std::string host = ascii_lower(proxy_host(proxy));
    if (cut || lower.find(ascii_lower(proxy)) != std::string::npos ||
        (!host.empty() && lower.find(host) != std::string::npos)) {
      text.clear();
    }
  }
  if (text.empty()) text = curl_easy_strerror(code);
  return text;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

void init_http_client_library() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient new_http_client(std::uint64_t timeout_secs) {
  const std::uint64_t max_secs = static_cast<std::uint64_t>(LLONG_MAX / 1000);
  return new_http_client(std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min(timeout_secs, max_secs) * 1000)));
}

HttpClient new_http_client(std::chrono::milliseconds timeout) {
  HttpClientOptions options;
  options.timeout = timeout;
  return HttpClient(std::move(options));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request,
                                      const HeadCallback& on_head) const {
  CallJournal* journal = CallJournal::current();
  if (journal != nullptr) {
    if (auto answer = journal->answer(request)) return std::move(*answer);
  }
  auto result = buffered(request, on_head);
  if (journal != nullptr) journal->keep(request, result);
  return result;
}

Result<HttpResponse> HttpClient::buffered(const HttpRequest& request,
                                          const HeadCallback& on_head) const {
  std::string body;
  bool over_cap = false;
  const std::size_t cap = options_.max_body_bytes;
  // A body of announced length is read into one buffer instead of a chain of
  // growing copies (an engine's image is megabytes).
  const HeadCallback reserve_then_ask = [&](const HttpResponse& head) {
    if (on_head && !on_head(head)) return false;
    if (const std::string* length = head.header("Content-Length")) {
      const auto announced = parse_unsigned_decimal(*length);
      if (announced && *announced <= cap) body.reserve(*announced);
    }
    return true;
  };
  auto result = perform(request, reserve_then_ask, [&](std::string_view piece) {
    if (piece.size() > cap - body.size()) {
      over_cap = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  if (!result) return result;
  if (over_cap) {
    result->body_over_cap = true;
    result->body_error = "response body exceeds " + std::to_string(cap) + " bytes";
  } else {
    result->body = std::move(body);
  }
  return result;
}

namespace {

// Whether curl can send the method, URL and headers as they are, or why not.
Status check_request(const HttpRequest& request) {
  if (has_forbidden_byte(request.method) || request.method.empty()) {
    return Fail{"invalid request method"};
  }
  if (has_forbidden_byte(request.url)) return Fail{"invalid request URL"};
  for (const auto& h : request.headers) {
    if (h.name.empty() || has_forbidden_byte(h.name) || has_forbidden_byte(h.value) ||
        h.name.find(':') != std::string::npos) {
      return Fail{"invalid request header: " + h.name};
    }
  }
  return {};
}

// The caller's headers, and nothing of curl's own defaults.
bool build_header_list(const HttpRequest& request, CurlHeaderList& list) {
  for (const auto& h : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!append_header(list, line)) return false;
  }
  for (const char* name : {"Expect", "Accept", "Content-Type"}) {
    if (find_header(request.headers, name) == nullptr &&
        !append_header(list, std::string(name) + ":")) {
      return false;
    }
  }
  return true;
}

void set_method_and_body(CURL* curl, const HttpRequest& request) {
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Proxy, redirects and the deadline, as the client's options say; the
// proxy in use is returned (empty when none).
std::string set_route_options(CURL* curl, const HttpClientOptions& options,
                              const std::string& url) {
  std::string proxy;
  if (options.use_proxy_environment) {
    proxy = apply_proxy_environment(curl, url);
  } else {
    // An empty proxy switches off the proxy variables; "*" keeps any that
    // slip through (such as all_proxy for a scheme) away from every host.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  }
  if (options.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (options.timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, clamp_to_long(*options.timeout));
  } else {
    // 0 would mean libcurl's own 300 s for connecting; its largest value
    // (about 24 days) is as good as none.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  }
  return proxy;
}

// Schemes, peer verification, the range and the receive buffer.
void set_transfer_options(CURL* curl, const HttpClientOptions& options,
                          const HttpRequest& request) {
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    // The bundle alone: the store's folder would add every system root.
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
  }
  // Unlike a resume offset, a range stays on every request of the call.
  if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
  if (options.receive_buffer_bytes > 0) {
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options.receive_buffer_bytes);
  }
}

void set_transfer_callbacks(CURL* curl, Transfer& transfer) {
  if (transfer.options->cancel != nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
}

// The call's result from what the transfer saw: a failure when no head came,
// else the response with the body's failure, if any.
Result<HttpResponse> transfer_result(CURLcode code, Transfer& transfer, const char* error_buffer,
                                     const std::string& proxy) {
  if (code == CURLE_OK && !transfer.head_done && transfer.response.status != 0) {
    // The transfer ended inside a header block curl took as final.
    transfer.take_block_headers();
    transfer.deliver_head();
  }
  if (!transfer.head_done) {
    if (transfer.cancelled) return Fail{"the transfer was cancelled"};
    return Fail{curl_error_text(code, error_buffer, proxy)};
  }
  HttpResponse response = std::move(transfer.response);
  if (code != CURLE_OK && !transfer.stopped_at_head) {
    if (transfer.cancelled) {
      response.body_error = "the transfer was cancelled";
    } else if (transfer.chunk_refused) {
      response.body_error = "the body reader stopped the transfer";
    } else {
      response.body_error = curl_error_text(code, error_buffer, proxy);
    }
  }
  return response;
}

}  // namespace

Result<HttpResponse> HttpClient::stream(const HttpRequest& request, const HeadCallback& on_head,
                                        const ChunkCallback& on_chunk) const {
  if (CallJournal* journal = CallJournal::current()) {
    if (auto answer = journal->answer_stream()) return std::move(*answer);
  }
  return perform(request, on_head, on_chunk);
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const HeadCallback& on_head,
                                         const ChunkCallback& on_chunk) const {
  init_http_client_library();
  const Status sendable = check_request(request);
  if (!sendable) return Fail{sendable.error()};
  CurlHandle handle(curl_easy_init());
  // There is no other client to fall back on: the call fails.
  if (!handle) return Fail{"failed to create an HTTP client handle"};
  CURL* curl = handle.get();
  CurlHeaderList headers;
  if (!build_header_list(request, headers)) return Fail{"out of memory"};

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set_method_and_body(curl, request);
  set_transfer_options(curl, options_, request);
  const std::string proxy = set_route_options(curl, options_, request.url);

  Transfer transfer;
  transfer.curl = curl;
  transfer.options = &options_;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  set_transfer_callbacks(curl, transfer);

  const CURLcode code =
      options_.cancel != nullptr ? perform_cancellable(curl, transfer) : curl_easy_perform(curl);
  return transfer_result(code, transfer, error_buffer, proxy);
}

}  // namespace ondrel
