#pragma once

// The stand-in model hub (tests/support/tls_hub.py) behind its CONNECT proxy
// (tests/support/connect_proxy.py): a server given `server_env()` reaches the
// hub under the production host names, verified against a CA made for the
// test, and nothing leaves the machine.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {

// A host the certificate covers besides the hub's own and its mirror's, for
// redirects to another host.
inline constexpr std::string_view kHubFilesHost = "files.hub.test";

class TlsHub {
 public:
  TlsHub();
  ~TlsHub();
  TlsHub(const TlsHub&) = delete;
  TlsHub& operator=(const TlsHub&) = delete;

  // What the hub answers from now on: request target to route (see the
  // script for the keys).
  void set_routes(const Json& routes) const;
  // The requests the hub has answered, oldest first.
  std::vector<Json> requests() const;
  // The request heads the proxy has seen ({"method", "target"}).
  std::vector<Json> proxy_requests() const;

  std::filesystem::path ca_file() const { return folder_.path() / "ca.crt"; }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
  // HTTPS_PROXY and SSL_CERT_FILE for the server, and no NO_PROXY.
  std::map<std::string, std::string> server_env() const;
  // A scratch folder that lives as long as the hub, for the files it serves.
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempFolder folder_{"ondrel-hub-"};
  ChildProcess hub_;
  ChildProcess proxy_;
  std::uint16_t proxy_port_ = 0;
};

}  // namespace ondrel::test
