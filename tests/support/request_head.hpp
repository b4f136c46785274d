#pragma once

// A request head as the transport hands it to the router.

#include <string>
#include <utility>
#include <vector>

#include "base/http_router.hpp"

namespace ondrel::test {

inline RequestHead request_head(std::string method, std::string target, HeaderList headers = {}) {
  RequestHead head;
  head.method = std::move(method);
  head.target = std::move(target);
  head.headers = std::move(headers);
  return head;
}

}  // namespace ondrel::test
