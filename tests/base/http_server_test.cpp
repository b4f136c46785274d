// The server's connection handling under clients that misbehave, against the
// real binary: lingering closes racing the client, bodies whose framing
// fails, a process out of descriptors, and clients that stall at shutdown.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/deadline.hpp"
#include "support/fake_http_service.hpp"
#include "support/process_watch.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to port " << port;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads until the peer closes or the deadline passes.
std::string read_until_closed(int fd, std::chrono::milliseconds deadline) {
  std::string got;
  const auto until = Clock::now() + deadline;
  char chunk[4096];
  while (Clock::now() < until) {
    pollfd waiting{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (::poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// Whether the server closes `fd` within `timeout` without sending a byte.
bool closed_unanswered(int fd, std::chrono::milliseconds timeout) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// Sends `bytes`, ends the sending side, and reads the answer.
RawResponse send_and_finish(std::uint16_t port, std::string_view bytes) {
  const int fd = connect_to(port);
  send_all(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  const std::string answer = read_until_closed(fd, 10s);
  ::close(fd);
  return parse_response(answer);
}

std::string created_workshop(const TestServer& server) {
  const RawResponse created = server.json("POST", "/api/workshops", Json{{"title", "kept"}});
  EXPECT_EQ(created.status, 200) << created.body;
  return created.json()["workshop"]["id"].get<std::string>();
}

// Every early reply to a body still arriving ends in a lingering close. A
// client whose end arrives just as the linger time runs out once made the
// timer's handler touch a connection already freed (the address-sanitizer
// build shows it at once; a release build crashed later). Clients here leave
// around the end of the 2 s linger time, in rounds of 300.
TEST(HttpServer, ClientsLeavingAsTheLingerTimeEndsLeaveTheServerWhole) {
  TestServer server;
  constexpr std::string_view kEarlyReplied =
      "PUT /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\nab";
  constexpr int kRounds = 3;
  constexpr int kConnections = 300;
  for (int round = 0; round < kRounds; ++round) {
    struct Client {
      int fd;
      std::optional<Clock::time_point> close_at;
      bool done = false;
    };
    std::vector<Client> clients;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(Client{connect_to(server.port()), std::nullopt});
      send_all(clients.back().fd, kEarlyReplied);
    }
    const auto give_up = Clock::now() + 20s;
    int left = kConnections;
    std::vector<pollfd> waiting;
    char sink[4096];
    while (left > 0 && Clock::now() < give_up) {
      waiting.clear();
      for (auto& client : clients) {
        if (!client.done && !client.close_at) waiting.push_back({client.fd, POLLIN, 0});
      }
      ::poll(waiting.data(), waiting.size(), 1);
      const auto now = Clock::now();
      for (const pollfd& ready : waiting) {
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (::recv(ready.fd, sink, sizeof sink, 0) > 0) continue;
        // The server's end is in: leave within a few milliseconds of its
        // linger time running out, spread either side of it.
        for (std::size_t i = 0; i < clients.size(); ++i) {
          if (clients[i].fd != ready.fd) continue;
          const auto spread = std::chrono::microseconds((static_cast<int>(i) % 41 - 20) * 250);
          clients[i].close_at = now + 2s + spread;
        }
      }
      for (auto& client : clients) {
        if (!client.done && client.close_at && now >= *client.close_at) {
          ::close(client.fd);
          client.done = true;
          --left;
        }
      }
    }
    for (auto& client : clients) {
      if (!client.done) ::close(client.fd);
    }
    ASSERT_EQ(left, 0) << "the server did not end every early-answered connection";
  }
  EXPECT_EQ(server.request("GET", "/api/health").status, 200);
  const auto ended = server.stop(SIGTERM);
  EXPECT_EQ(ended.status.code, 0) << ended.err;
  EXPECT_EQ(ended.err.find("ERROR: AddressSanitizer"), std::string::npos) << ended.err;
}

// The first input that cannot be read ends the request, on routes that read
// no body as well: DELETE must not delete, PATCH must not change.
TEST(HttpServer, ABodyThatFailsItsFramingRunsNoHandler) {
  TestServer server;
  const std::string id = created_workshop(server);
  const std::string target = "/api/workshops/" + id;
  const std::string before = server.request("GET", target).body;
  struct Case {
    std::string_view method;
    std::string_view headers;
    std::string_view body;
  };
  const Case cases[] = {
      {"DELETE", "Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n"},
      {"DELETE", "Content-Length: 100\r\n", "abc"},
      {"PATCH", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
       "3\r\n{\"t\r\nnot a size\r\n"},
      {"PATCH", "Content-Type: application/json\r\nContent-Length: 100\r\n", "{\"title\":\"x\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.headers));
    const std::string request = std::string(c.method) + " " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(c.headers) +
                                "\r\n" + std::string(c.body);
    const RawResponse answer = send_and_finish(server.port(), request);
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.body.starts_with("Failed to buffer the request body: ")) << answer.body;
    EXPECT_GT(answer.body.size(), std::string_view("Failed to buffer the request body: ").size());
    const RawResponse now = server.request("GET", target);
    EXPECT_EQ(now.status, 200);
    EXPECT_EQ(now.body, before);
  }
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// Out of descriptors, the server waits for connections to end instead of
// retrying the accept at once: it stays idle, answers the connections it
// has, and takes the waiting ones once descriptors are free again.
TEST(HttpServer, RunningOutOfDescriptorsNeitherSpinsNorStopsServing) {
  TestServer server;
  const rlimit lowered{open_descriptors(server.pid()) + 6, 4096};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  constexpr std::string_view kHealth = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> served;
  std::vector<int> waiting;
  for (int i = 0; i < 40 && waiting.size() < 4; ++i) {
    const int fd = connect_to(server.port());
    send_all(fd, kHealth);
    pollfd answer{fd, POLLIN, 0};
    (::poll(&answer, 1, 500) == 1 ? served : waiting).push_back(fd);
  }
  ASSERT_FALSE(served.empty());
  ASSERT_EQ(waiting.size(), 4u) << "the lowered limit did not stop the server accepting";
  char sink[4096];
  for (const int fd : served) ASSERT_GT(::recv(fd, sink, sizeof sink, 0), 0);

  const double cpu_before = cpu_seconds(server.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_seconds(server.pid()) - cpu_before, 0.3);

  // A connection it holds is still answered.
  send_all(served.front(),
           "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(parse_response(read_until_closed(served.front(), 5s)).status, 200);
  for (const int fd : served) ::close(fd);
  // And the waiting ones are taken once descriptors are free.
  for (const int fd : waiting) {
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(parse_response(read_until_closed(fd, 10s)).status, 200);
    ::close(fd);
  }
  const auto ended = server.stop(SIGTERM);
  EXPECT_EQ(ended.status.code, 0) << ended.err;
}

// A request whose head or body has not fully arrived is not being answered
// yet: a shutdown closes its connection at once, unanswered, as it closes an
// idle one, however long the client then stays silent.
TEST(HttpServer, ShutdownClosesConnectionsWhoseRequestHasNotFullyArrived) {
  const test::Deadline hang_guard(std::chrono::seconds(20));
  TestServer server;
  constexpr std::string_view kStalled[] = {
      "GET /api/hea",
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ",
      "PUT /api/workshops/missing/report HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"title\":",
      "PUT /api/workshops/missing/report HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"tit",
  };
  std::vector<int> clients;
  for (const std::string_view bytes : kStalled) {
    clients.push_back(connect_to(server.port()));
    send_all(clients.back(), bytes);
  }
  // The server has taken in every byte: each request is being read.
  for (const int fd : clients) {
    ASSERT_TRUE(poll_until([&] { return server.has_read_all_from(fd); }, 10s));
  }
  const auto ended = server.stop(SIGTERM);
  EXPECT_EQ(ended.status.code, 0) << ended.err;
  EXPECT_TRUE(ended.out.ends_with("收到退出信号，正在优雅关闭 ONDREL 服务...\n")) << ended.out;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(closed_unanswered(clients[i], 5s)) << kStalled[i];
    ::close(clients[i]);
  }
}

// A server with a step message in flight on `waiting`, its model call held
// by a service that never answers, and a connection whose head stalled.
struct ShutdownWithARequestInFlight {
  std::optional<FakeHttpService> ollama{std::in_place};
  TestServer server;
  int waiting = -1;
  int stalled = -1;

  ShutdownWithARequestInFlight() {
    ollama->on("POST", "/api/chat", FakeReply::with_mode(FakeReply::Mode::hang_before_reply));
    const RawResponse created = server.json("POST", "/api/workshops", Json::object());
    EXPECT_EQ(created.status, 200) << created.body;
    const std::string id = created.json()["workshop"]["id"].get<std::string>();
    const std::string body =
        to_compact_json(Json{{"message", "目标用户：护士"},
                             {"engine", {{"model", "qwen3.5:4b"}, {"port", ollama->port()}}}});
    waiting = connect_to(server.port());
    send_all(waiting, "POST /api/workshops/" + id +
                          "/steps/0/message HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(ollama->wait_for_requests(1, 10s));
    stalled = connect_to(server.port());
    send_all(stalled, "GET /api/hea");
    EXPECT_TRUE(poll_until([&] { return server.has_read_all_from(stalled); }, 10s));
  }
  ~ShutdownWithARequestInFlight() {
    ::close(stalled);
    ::close(waiting);
  }

  // Sends the first signal; true once the shutdown has closed the stalled
  // connection while the request in flight still holds the process.
  bool first_signal_holds() {
    server.signal(SIGTERM);
    pollfd answer{waiting, POLLIN, 0};
    return closed_unanswered(stalled, 10s) && !wait_until_ended(server.pid(), 0ms) &&
           ::poll(&answer, 1, 0) == 0;
  }

  std::string started_and_stopping() const {
    return "ONDREL cpp 本地工作坊服务已启动：http://127.0.0.1:" + std::to_string(server.port()) +
           "\n收到退出信号，正在优雅关闭 ONDREL 服务...\n";
  }
};

// A request being answered holds the graceful shutdown for as long as it
// runs, and its reply is still sent; then the process ends.
TEST(HttpServer, ShutdownWaitsForTheRequestBeingAnsweredAndSendsItsReply) {
  const test::Deadline hang_guard(std::chrono::seconds(30));
  ShutdownWithARequestInFlight run;
  ASSERT_TRUE(run.first_signal_holds());
  // The model service goes away: the route answers without it.
  run.ollama.reset();
  const RawResponse reply = parse_response(read_until_closed(run.waiting, 10s));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(*reply.header("Connection"), "close");
  const auto ended = run.server.stop(0);  // signal 0: only wait for the exit
  EXPECT_EQ(ended.status.code, 0) << ended.err;
  EXPECT_EQ(ended.out, run.started_and_stopping());
}

// A second signal during that wait ends the process at once, killed by it.
TEST(HttpServer, ASecondSignalEndsAShutdownThatWaitsOnARequest) {
  const test::Deadline hang_guard(std::chrono::seconds(30));
  ShutdownWithARequestInFlight run;
  ASSERT_TRUE(run.first_signal_holds());
  const auto ended = run.server.stop(SIGTERM);
  EXPECT_EQ(ended.status.signal, SIGTERM);
  EXPECT_EQ(ended.out, run.started_and_stopping());
}

}  // namespace
}  // namespace ondrel::test
