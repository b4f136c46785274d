/*
 * Chooses proxy settings from the environment for one URL, and cuts a proxy address down to its
 * host. The choice goes from the URL's scheme to a variable name, then through one lookup that
 * tries both spellings. The environment is read anew on each call and nothing is kept.
 */
#include "base/proxy_environment.hpp"

#include <cstdlib>
#include <optional>

#include "base/text.hpp"

namespace ondrel {

namespace {

std::optional<std::string> variable(std::string_view lower) {
  std::string upper(lower);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const std::string& name : {std::string(lower), upper}) {
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

ProxyChoice proxy_from_environment(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::string scheme =
      scheme_end == std::string_view::npos ? "" : ascii_lower(url.substr(0, scheme_end));
  ProxyChoice choice;
  std::optional<std::string> proxy;
  // A different scheme, or a URL without "://", goes straight to all_proxy.
  if (scheme == "https" || scheme == "http") proxy = variable(scheme + "_proxy");
  if (!proxy) proxy = variable("all_proxy");
  choice.proxy = proxy.value_or("");
  choice.no_proxy = variable("no_proxy").value_or("");
  return choice;
}

std::string proxy_host(std::string_view proxy) {
  if (const auto scheme_end = proxy.find("://"); scheme_end != std::string_view::npos) {
    proxy.remove_prefix(scheme_end + 3);
  }
  // The tail goes first, so an '@' in a path is not taken for the end of the credentials:
  // "u:p@h:80/x@y" gives "h".
  proxy = proxy.substr(0, proxy.find_first_of("/?#"));
  if (const auto at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
  if (!proxy.empty() && proxy.front() == '[') {
    const auto close = proxy.find(']');
    // In "[::1]:8080" the ']' is at 4, so the three characters "::1" are taken; without a ']' the
    // whole rest is kept.
    return std::string(proxy.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  return std::string(proxy.substr(0, proxy.find(':')));
}

}  // namespace ondrel
