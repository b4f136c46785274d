#pragma once

// The standard proxy variables, read by the server itself: libcurl's own
// reading skips the upper-case HTTP_PROXY, and a client that honours the
// environment must not depend on which spelling the user chose.

#include <string>
#include <string_view>

namespace ondrel {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts reached directly, in libcurl's NO_PROXY form
};

// For a request to `url`: the scheme's own variable (https_proxy for
// https://, http_proxy for http://), else all_proxy; each name lower case
// first, then upper case; an empty value counts as unset.
ProxyChoice proxy_from_environment(std::string_view url);

// The host of a proxy address ("user:pw@host:port" with or without a
// scheme), so that error texts can be kept free of it.
std::string proxy_host(std::string_view proxy);

}  // namespace ondrel
