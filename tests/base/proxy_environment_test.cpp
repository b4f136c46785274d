// Which proxy the standard variables name for an address.

#include "base/proxy_environment.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/scoped_env.hpp"

namespace ondrel {
namespace {

constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

TEST(ProxyEnvironment, SchemeVariableThenAllProxyLowerCaseFirst) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string url;
    std::string proxy;
    std::string no_proxy;
  };
  const Case cases[] = {
      {{}, "https://hub.example/x", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https://hub.example/x", "http://up:1", ""},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
       "https://hub.example/x",
       "http://low:1",
       ""},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://up:1"}},
       "https://hub.example/x",
       "http://up:1",
       ""},
      {{{"HTTP_PROXY", "http://plain:1"}}, "https://hub.example/x", "", ""},
      {{{"HTTP_PROXY", "http://plain:1"}}, "HTTP://hub.example/x", "http://plain:1", ""},
      {{{"http_proxy", "http://plain:1"}, {"HTTPS_PROXY", "http://tls:1"}},
       "http://hub.example/x",
       "http://plain:1",
       ""},
      {{{"ALL_PROXY", "socks5://all:1"}}, "https://hub.example/x", "socks5://all:1", ""},
      {{{"ALL_PROXY", "socks5://all:1"}, {"HTTPS_PROXY", "http://tls:1"}},
       "https://hub.example/x",
       "http://tls:1",
       ""},
      {{{"ALL_PROXY", "socks5://all:1"}, {"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}},
       "https://hub.example/x",
       "socks5://all:1",
       "a.example"},
      {{{"NO_PROXY", "*"}}, "https://hub.example/x", "", "*"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    for (const char* name : kNames) env.set(name, std::nullopt);
    for (const auto& [name, value] : c.variables) env.set(name, value);
    const ProxyChoice choice = proxy_from_environment(c.url);
    EXPECT_EQ(choice.proxy, c.proxy) << c.url << " " << c.variables.size();
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.url;
  }
}

TEST(ProxyEnvironment, HostOfAProxyAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:secret@proxy.example:3128/", "proxy.example"},
      {"proxy.example:3128", "proxy.example"},
      {"socks5h://[::1]:1080", "::1"},
      {"http://a:b@c@10.0.0.1", "10.0.0.1"},
      {"", ""},
  };
  for (const auto& [proxy, host] : cases) EXPECT_EQ(proxy_host(proxy), host) << proxy;
}

}  // namespace
}  // namespace ondrel
