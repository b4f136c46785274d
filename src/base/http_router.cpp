#include "base/http_router.hpp"

#include <cassert>

#include "base/text.hpp"

namespace ondrel {

struct Router::Route {
  std::string method;
  RouteInput input;
  RouteHandler handler;
  bool run_inline;
};

// One position in the path tree. A node with empty `routes` is only a step towards longer paths,
// and match does not accept it as an end. std::less<> lets a string_view be looked up without
// building a string.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> parameter;
  std::string parameter_name;
  std::vector<Route> routes;  // in registration order
};

namespace {

// Empty segments are kept: "/" gives one empty segment and "/a/" gives "a" and "", so a trailing
// slash makes a different path. Text without a leading slash gives no segments and so stands for
// the root node. The views point into `path`, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Captures = std::vector<std::pair<std::string_view, std::string_view>>;

Reply method_not_allowed(std::string allow) {
  Reply reply = empty_reply(405);
  reply.headers.push_back({"Allow", std::move(allow)});
  return reply;
}

// The server sends such a reply without reading the request's body.
Dispatch immediate(Reply reply) {
  Dispatch dispatch;
  dispatch.kind = Dispatch::Kind::reply_now;
  dispatch.reply = std::move(reply);
  return dispatch;
}

// A JSON content type: application/json, or any application type with the
// suffix +json, parameters allowed.
bool is_json_content_type(const std::string* content_type) {
  if (content_type == nullptr) return false;
  std::string media =
      ascii_lower(trim_view(std::string_view(*content_type).substr(0, content_type->find(';'))));
  if (media.rfind("application/", 0) != 0) return false;
  // 12 is the length of "application/". The size test below refuses a bare "+json", which has
  // nothing before the suffix.
  const std::string_view subtype = std::string_view(media).substr(12);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

// Returns false at the first name or value that is not UTF-8, with the earlier pairs already in
// `out`. "a=1&&b" gives a="1" and b="": empty pairs are skipped, and a name without "=" gets empty
// text.
bool parse_query(std::string_view query, std::map<std::string, std::string, std::less<>>& out) {
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      std::string name = percent_decode(pair.substr(0, eq), true);
      std::string value =
          eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      if (!is_valid_utf8(name) || !is_valid_utf8(value)) return false;
      // A repeated name keeps its last value.
      out.insert_or_assign(std::move(name), std::move(value));
    }
    if (end == query.size()) break;
    start = end + 1;
  }
  return true;
}

const Router::Node* match(const Router::Node& node, const std::vector<std::string_view>& segments,
                          std::size_t at, Captures& captures);

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The two digits must lie inside the text: in "%41" the last index read is 2, below the size
    // of 3. "%2F" becomes 2 * 16 + 15 = 47, a slash. When the digits are bad, only the "%" is
    // copied and scanning goes on right after it, so "%%41" gives "%A".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_as_space && c == '+' ? ' ' : c;
  }
  return out;
}

// Splits off the name and leaves in `host` the rest, which must be empty or a colon and a port:
// "[::1]:8080" gives "[::1]" and ":8080". IPv6 needs its brackets, since without them the first
// colon ends the name, and "::1" would have an empty one.
bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    host.remove_prefix(close + 1);
  } else {
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    host = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
  }
  if (!host.empty()) {
    if (host.front() != ':' || !parse_port(host.substr(1)) || host.substr(1).starts_with('+'))
      return false;
  }
  const std::string lower = ascii_lower(name);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

namespace {

// Depth-first search with backtracking; `at` is the segment to place next. Segments are compared
// as sent, so an escaped letter does not match a literal. On failure `captures` is as it was on
// entry; on success it holds views into the tree and the request target.
const Router::Node* match(const Router::Node& node, const std::vector<std::string_view>& segments,
                          std::size_t at, Captures& captures) {
  if (at == segments.size()) return node.routes.empty() ? nullptr : &node;
  const std::string_view segment = segments[at];
  // A literal segment goes before a parameter; when its branch leads nowhere,
  // the parameter branch is tried.
  if (const auto it = node.literals.find(segment); it != node.literals.end()) {
    if (const auto* found = match(*it->second, segments, at + 1, captures)) return found;
  }
  // An empty segment never fills a parameter, so "/api/workshops/" does not reach
  // "/api/workshops/:id".
  if (node.parameter && !segment.empty()) {
    captures.emplace_back(node.parameter_name, segment);
    if (const auto* found = match(*node.parameter, segments, at + 1, captures)) return found;
    // Drops the capture of the failed branch, or a caller that goes on to another branch would
    // report a parameter from the wrong pattern.
    captures.pop_back();
  }
  return nullptr;
}

}  // namespace

// A missing name gives a reference to a static empty string, so the result is valid either way.
const std::string& HandlerInput::text_param(std::string_view name) const {
  static const std::string kEmpty;
  const auto it = text_params.find(name);
  return it == text_params.end() ? kEmpty : it->second;
}

// A missing name gives 0, which the caller cannot tell from a 0 that was sent.
std::uint64_t HandlerInput::index_param(std::string_view name) const {
  const auto it = index_params.find(name);
  return it == index_params.end() ? 0 : it->second;
}

const std::string* find_query(const QueryMap& query, std::string_view name) {
  const auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

Router::Router(std::set<std::string, std::less<>> index_params)
    : index_params_(std::move(index_params)), root_(std::make_unique<Node>()) {}

// Defined here because unique_ptr<Node> needs the complete Node to delete it, and the header only
// declares it.
Router::~Router() = default;
// The source is left without a root, which add and dispatch dereference, so it must not be used
// for either afterwards.
Router::Router(Router&&) noexcept = default;

void Router::add(std::string_view method, std::string_view pattern, RouteInput input,
                 RouteHandler handler, bool run_inline) {
  Node* node = root_.get();
  for (const std::string_view segment : split_path(pattern)) {
    if (segment.starts_with(':')) {
      if (!node->parameter) {
        node->parameter = std::make_unique<Node>();
        node->parameter_name = std::string(segment.substr(1));
      }
      assert(node->parameter_name == segment.substr(1));
      node = node->parameter.get();
    } else {
      auto& child = node->literals[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  node->routes.push_back(Route{std::string(method), input, std::move(handler), run_inline});
  table_.push_back(RouteEntry{std::string(method), std::string(pattern), input});
}

void Router::set_fallback(RouteHandler handler) { fallback_ = std::move(handler); }

void Router::set_guard(std::function<Refusal(const RequestHead&)> guard) {
  guard_ = std::move(guard);
}

namespace {

struct Target {
  std::string_view path;
  std::string_view query;
};

// Only the first "?" splits: "/a?b?c" gives the path "/a" and the query "b?c".
Target split_target(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return Target{target, {}};
  return Target{target.substr(0, question), target.substr(question + 1)};
}

// A reply from the handler, with the HTTP layer's reply to a body that cannot
// be read.
Dispatch run_dispatch(bool run_inline, std::function<Reply(std::string&&)> run) {
  Dispatch dispatch;
  dispatch.kind = run_inline ? Dispatch::Kind::run_inline : Dispatch::Kind::run_blocking;
  // body_too_large stays unset here. The server then runs the route with an empty body when the
  // request's is over the limit, which suits routes that read none.
  dispatch.body_unreadable = [](std::string_view error) {
    return text_reply(400, "Failed to buffer the request body: " + std::string(error));
  };
  dispatch.run = std::move(run);
  return dispatch;
}

// The route of `method` among a path's routes, or the 405 that lists them.
const Router::Route* find_route(const Router::Node& node, std::string_view method,
                                std::string& allow) {
  const Router::Route* route = nullptr;
  for (const Router::Route& candidate : node.routes) {
    // The loop does not stop at a match, so a method registered twice on a path uses the later
    // route. The list is completed as well: GET and POST give "GET,HEAD,POST".
    if (candidate.method == method) route = &candidate;
    if (!allow.empty()) allow += ',';
    allow += candidate.method;
    if (candidate.method == "GET") allow += ",HEAD";
  }
  return route;
}

// Decodes the path parameters into `input`; the reply is the first that
// cannot be read.
Refusal read_path_parameters(const Captures& captures,
                             const std::set<std::string, std::less<>>& index_params,
                             HandlerInput& input) {
  for (const auto& [name, raw] : captures) {
    std::string value = percent_decode(raw, false);
    if (!is_valid_utf8(value)) {
      return text_reply(400, "Invalid URL: the path parameter `" + std::string(name) +
                                 "` is not valid UTF-8 after percent-decoding");
    }
    if (!index_params.contains(name)) {
      input.text_params.emplace(name, std::move(value));
      continue;
    }
    const auto number = parse_unsigned_decimal(value);
    if (!number) {
      return text_reply(400, "Invalid URL: cannot parse `" + value +
                                 "` as the unsigned 64-bit integer `" + std::string(name) + "`");
    }
    input.index_params.emplace(name, *number);
  }
  return std::nullopt;
}

// The content type is checked before any of the body is read. Parsing waits for `run`, so it
// happens on the thread that runs the handler, and a parse error becomes a 400 there without
// calling it.
Dispatch json_body_dispatch(const Router::Route& route, HandlerInput input,
                            const RequestHead& head) {
  if (!is_json_content_type(head.header("Content-Type"))) {
    return immediate(text_reply(415, "Expected request with `Content-Type: application/json`"));
  }
  // The lambda is mutable because it puts the parsed body into the input it holds.
  Dispatch dispatch = run_dispatch(
      route.run_inline,
      [handler = route.handler, input = std::move(input)](std::string&& body) mutable {
        auto parsed = parse_json(body);
        if (!parsed)
          return text_reply(400, "Failed to parse the request body as JSON: " + parsed.error());
        input.body = std::move(parsed.value());
        return handler(input);
      });
  dispatch.body_too_large =
      text_reply(413, "Failed to buffer the request body: length limit exceeded");
  return dispatch;
}

}  // namespace

Dispatch Router::dispatch(const RequestHead& head) const {
  if (guard_) {
    if (auto refusal = guard_(head)) return immediate(std::move(*refusal));
  }
  const Target target = split_target(head.target);
  Captures captures;
  const Node* node = match(*root_, split_path(target.path), 0, captures);
  if (node == nullptr) return fallback_dispatch(head.method, target.path);

  // HEAD uses the GET route; the server drops the body when it writes the reply.
  const std::string_view method =
      head.method == "HEAD" ? std::string_view("GET") : std::string_view(head.method);
  std::string allow;
  const Route* route = find_route(*node, method, allow);
  if (route == nullptr) return immediate(method_not_allowed(std::move(allow)));

  HandlerInput input;
  input.path = std::string(target.path);
  if (auto refusal = read_path_parameters(captures, index_params_, input)) {
    return immediate(std::move(*refusal));
  }
  // Other kinds of route ignore the query, so a badly encoded one does not fail them.
  if (route->input == RouteInput::query && !parse_query(target.query, input.query)) {
    return immediate(text_reply(
        400, "Failed to deserialize query string: it is not valid UTF-8 after decoding"));
  }
  if (route->input == RouteInput::json_body) {
    return json_body_dispatch(*route, std::move(input), head);
  }
  // The closure owns the handler and the decoded input, because the server calls it after dispatch
  // has returned and its locals are gone.
  return run_dispatch(route->run_inline, [handler = route->handler, input = std::move(input)](
                                             std::string&&) { return handler(input); });
}

// Reached when no route has the path, whatever the method. GET and HEAD go to the fallback on the
// blocking pool, with the path still percent-encoded; other methods get a 405.
Dispatch Router::fallback_dispatch(std::string_view method, std::string_view path) const {
  const bool get_like = method == "GET" || method == "HEAD";
  if (!get_like || !fallback_) return immediate(method_not_allowed("GET,HEAD"));
  return run_dispatch(false, [handler = fallback_, path = std::string(path)](std::string&&) {
    HandlerInput input;
    input.path = path;
    return handler(input);
  });
}

}  // namespace ondrel
