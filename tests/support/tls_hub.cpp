/*
 * Runs the hub and the proxy as two Python scripts that share one temporary folder with the test.
 * The hub starts first because the proxy is told its port, and each script reports its own port
 * through a file there. Later exchanges go through that folder too: set_routes() replaces the file
 * the hub answers from, and the request lists are read back from the two logs.
 */
#include "support/tls_hub.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "models/hub_addresses.hpp"
#include "support/recorded_lines.hpp"
#include "support/server_fixture.hpp"

namespace ondrel::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both scripts end themselves after this, should a test die before it
// stops them.
constexpr const char* kLifetimeSeconds = "150";

std::string host_of(std::string_view url) { return std::string(url.substr(url.find("://") + 3)); }

ChildProcess start_script(const std::string& script, std::vector<std::string> args) {
  SpawnOptions options;
  options.argv = {python3_program().string(), (support_dir() / script).string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // The script's error messages appear in the test's own output.
  options.err = Stdio::inherit;
  auto child = spawn_process(options);
  if (!child) throw std::runtime_error(script + ": " + child.error());
  return std::move(child.value());
}

// The port a script writes once it listens; the interpreter and the key
// generation can take seconds on a loaded machine.
std::uint16_t wait_for_port(ChildProcess& child, const fs::path& port_file) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = read_file(port_file);
    // The file reads as empty until the script has written it, so empty text means "not yet".
    if (!text.empty()) return static_cast<std::uint16_t>(std::stoi(text));
    // Ends the wait at once instead of using up the 30 s.
    if (child.try_wait()) throw std::runtime_error("a hub script ended before it listened");
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("a hub script did not listen within 30 s");
}

}  // namespace

TlsHub::TlsHub() {
  const fs::path& dir = folder_.path();
  // The hub is given the path of this file, so it is put in place before the script starts, with
  // no routes in it.
  set_routes(Json::object());
  const std::string names =
      host_of(kHubBaseUrl) + "," + host_of(kHubMirrorUrl) + "," + std::string(kHubFilesHost);
  hub_ = start_script("tls_hub.py",
                      {"--certs", dir.string(), "--names", names, "--routes",
                       (dir / "routes.json").string(), "--log", (dir / "hub.log").string(),
                       "--port-file", (dir / "hub.port").string(), "--lifetime", kLifetimeSeconds});
  const std::uint16_t hub_port = wait_for_port(hub_, dir / "hub.port");
  proxy_ =
      start_script("connect_proxy.py",
                   {"--to", std::to_string(hub_port), "--log", (dir / "proxy.log").string(),
                    "--port-file", (dir / "proxy.port").string(), "--lifetime", kLifetimeSeconds});
  proxy_port_ = wait_for_port(proxy_, dir / "proxy.port");
}

TlsHub::~TlsHub() {
  // The proxy goes first, as it is the one that connects to the hub. Only a child that was really
  // killed is waited for.
  for (ChildProcess* child : {&proxy_, &hub_}) {
    if (child->pid() > 0 && child->kill()) (void)child->wait();
  }
}

void TlsHub::set_routes(const Json& routes) const {
  // Renamed into place: the hub reads the file on every request.
  const fs::path next = folder_.path() / "routes.json.next";
  write_file(next, to_compact_json(routes));
  // A rename within one folder replaces the old file in a single step, so the hub sees either the
  // old routes or the new ones, never half a file.
  fs::rename(next, folder_.path() / "routes.json");
}

std::vector<Json> TlsHub::requests() const { return recorded_lines(folder_.path() / "hub.log"); }

std::vector<Json> TlsHub::proxy_requests() const {
  return recorded_lines(folder_.path() / "proxy.log");
}

// Both NO_PROXY names are emptied so that a value inherited from the machine cannot exempt the
// hub's hosts from the proxy.
std::map<std::string, std::string> TlsHub::server_env() const {
  // The lower-case name is read first: emptied, it leaves the upper-case one.
  return {{"HTTPS_PROXY", proxy_url()},
          {"https_proxy", ""},
          {"SSL_CERT_FILE", ca_file().string()},
          {"NO_PROXY", ""},
          {"no_proxy", ""}};
}

}  // namespace ondrel::test
