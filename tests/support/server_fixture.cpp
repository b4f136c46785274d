#include "support/server_fixture.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ondrel::test {

std::filesystem::path support_dir() { return ONDREL_TEST_SUPPORT_DIR; }

std::filesystem::path python3_program() {
  const auto found = find_executable("python3", process_environment("PATH").value_or(""));
  if (!found) throw std::runtime_error("python3 is not on PATH");
  return *found;
}

namespace {

// One row of the kernel's table of TCP sockets (/proc/net/tcp).
struct TcpRow {
  std::string local;  // "0100007F:1F90": 127.0.0.1:8080
  std::string remote;
  std::string state;   // "0A": listening, "01": established
  std::string queues;  // "tx_queue:rx_queue", both hex
  std::string inode;
};

// A snapshot of the IPv4 sockets only. The fields are split at blanks, so the columns in between
// are read into throwaway strings just to reach the inode. An unreadable table gives no rows.
std::vector<TcpRow> tcp_table() {
  std::vector<TcpRow> rows;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, timer, retransmits, uid, timeout;
    TcpRow row;
    fields >> slot >> row.local >> row.remote >> row.state >> row.queues >> timer >> retransmits >>
        uid >> timeout >> row.inode;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The result is compared with table entries as text, so it has to match the kernel's spelling on a
// little-endian machine: address bytes reversed, port in plain order, upper case and padded to
// four digits. Port 80 becomes "0100007F:0050".
std::string loopback_address(std::uint16_t port) {
  char text[32];
  std::snprintf(text, sizeof text, "0100007F:%04X", port);
  return text;
}

// The inodes of the sockets listening on 127.0.0.1:`port`.
std::set<std::string> loopback_listeners(std::uint16_t port) {
  const std::string local = loopback_address(port);
  std::set<std::string> inodes;
  for (const TcpRow& row : tcp_table()) {
    if (row.local == local && row.state == "0A") inodes.insert(row.inode);
  }
  return inodes;
}

// Whether process `pid` holds the socket listening on `port`: a server that
// failed to bind may not have ended yet while another process answers there.
bool listens_on(pid_t pid, std::uint16_t port) {
  // The table names no process, so the socket's inode is the link: it is looked up there by port
  // and then searched for among the descriptors of `pid`.
  const std::set<std::string> inodes = loopback_listeners(port);
  if (inodes.empty()) return false;
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // With the error code, the fd folder of a process that is gone yields an empty loop and thus
  // false. A descriptor closed meanwhile reads as an empty target, which matches nothing.
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[") && target.ends_with(']') &&
        inodes.contains(target.substr(8, target.size() - 9))) {
      return true;
    }
  }
  return false;
}

}  // namespace

TestServer::TestServer(ServerSetup setup) {
  // Another process can take the free port before the server binds it, so each new attempt asks
  // for a port again when the fixture chooses it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SpawnOptions options;
    options.argv = {ONDREL_SERVER_BINARY};
    options.working_dir = dir();
    options.out = Stdio::pipe;
    options.err = Stdio::pipe;
    if (setup.choose_port) {
      port_ = free_port();
      options.extra_env.emplace_back("ONDREL_PORT", std::to_string(port_));
    } else if (const auto it = setup.env.find("ONDREL_PORT"); it != setup.env.end()) {
      port_ = static_cast<std::uint16_t>(std::atoi(it->second.c_str()));
    }
    for (const auto& [name, value] : setup.env) options.extra_env.emplace_back(name, value);
    auto spawned = spawn_process(options);
    if (!spawned) throw std::runtime_error("cannot start the server: " + spawned.error());
    process_.emplace(std::move(spawned.value()));
    // The caller gets a server that may not listen yet, or may already have ended.
    if (!setup.wait_until_ready) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (process_->try_wait()) break;  // ended early: the port was taken
      // The socket's owner is checked first, so a healthy answer from some other server on this
      // port is not taken for this one's.
      if (listens_on(process_->pid(), port_) &&
          http_request(port_, "GET", "/api/health").status == 200) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Also empties process_. That matters after the last attempt: a constructor that throws does
    // not run the destructor.
    stop(SIGKILL);
  }
  throw std::runtime_error("the server did not become ready");
}

bool TestServer::listening() const { return process_ && listens_on(process_->pid(), port_); }

bool TestServer::has_read_all_from(int client) const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // The client's own end is what the server's row shows as remote. The connection has a row for
  // each end, and matching local and remote this way round picks the server's.
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  const std::string local = loopback_address(port_);
  const std::string remote = loopback_address(ntohs(address.sin_port));
  for (const TcpRow& row : tcp_table()) {
    if (row.local == local && row.remote == remote && row.state == "01") {
      // The second half is the receive queue: "00000000:00000012" means 18 bytes are still unread.
      return row.queues.ends_with(":00000000");
    }
  }
  return false;
}

// The folder goes after the server has ended.
TestServer::~TestServer() {
  if (process_) stop(SIGKILL);
}

void TestServer::signal(int signal) {
  // A reaped pid may already belong to another process.
  if (process_ && !process_->try_wait()) ::kill(process_->pid(), signal);
}

TestServer::Ended TestServer::stop(int signal) {
  Ended ended;
  if (!process_) return ended;
  this->signal(signal);
  auto output = process_->collect();
  process_.reset();
  ended.status = output.status;
  ended.out = std::move(output.out);
  ended.err = std::move(output.err);
  // A server built with a sanitizer writes its reports to its error output
  // and may go on serving: a report fails the test, however it ends.
  if (ended.err.find("Sanitizer: ") != std::string::npos) {
    ADD_FAILURE() << "the server reported:\n" << ended.err;
  }
  return ended;
}

}  // namespace ondrel::test
