#pragma once

// Method-and-path routing over the HTTP server, with the HTTP layer's own
// rejections: 405, bad path parameters, wrong content type, unreadable JSON
// and bodies over the limit. None of them touches a file or any state.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_server.hpp"
#include "base/json.hpp"

namespace ondrel {

enum class RouteInput { none, query, json_body };

// A query string, form-decoded: name to text.
using QueryMap = std::map<std::string, std::string, std::less<>>;

// What a handler receives besides the state its route binds.
struct HandlerInput {
  std::map<std::string, std::string, std::less<>> text_params;
  std::map<std::string, std::uint64_t, std::less<>> index_params;
  QueryMap query;
  Json body;         // the JSON body; null on routes without one
  std::string path;  // the request path as sent, without the query

  const std::string& text_param(std::string_view name) const;
  std::uint64_t index_param(std::string_view name) const;
};

// The value of query key `name`, or nullptr.
const std::string* find_query(const QueryMap& query, std::string_view name);

using RouteHandler = std::function<Reply(const HandlerInput&)>;

// A route as it was registered, for readers of the route table (the API
// document's test compares the two).
struct RouteEntry {
  std::string method;
  std::string pattern;  // "/api/workshops/:id"
  RouteInput input;
};

class Router {
 public:
  // Parameters named in `index_params` are unsigned 64-bit integers (decimal
  // digits with an optional single "+"); every other parameter is text.
  explicit Router(std::set<std::string, std::less<>> index_params);
  ~Router();
  Router(Router&&) noexcept;

  // Registers `method` on `pattern` ("/api/workshops/:id"). Handlers run on
  // the blocking pool unless `run_inline`, which only the cheapest may ask for.
  void add(std::string_view method, std::string_view pattern, RouteInput input,
           RouteHandler handler, bool run_inline = false);
  // Answers GET and HEAD of every path that no route matches.
  void set_fallback(RouteHandler handler);
  // Looked at before routing; a reply ends the request there.
  void set_guard(std::function<Refusal(const RequestHead&)> guard);

  Dispatch dispatch(const RequestHead& head) const;

  // Every route in registration order; the fallback is not one of them.
  const std::vector<RouteEntry>& routes() const { return table_; }

  struct Node;
  struct Route;

 private:
  Dispatch fallback_dispatch(std::string_view method, std::string_view path) const;

  std::set<std::string, std::less<>> index_params_;
  std::unique_ptr<Node> root_;
  std::vector<RouteEntry> table_;
  RouteHandler fallback_;
  std::function<Refusal(const RequestHead&)> guard_;
};

// Percent-decoding; with `plus_as_space` also "+" as a blank (query strings).
// Malformed escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_as_space);

// "127.0.0.1", "localhost" or "[::1]", with or without a port.
bool is_loopback_host(std::string_view host);

}  // namespace ondrel
