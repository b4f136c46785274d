#pragma once

// The header fields of every HTTP message the program handles: requests the
// server reads, replies it sends, and what the outbound client sends and gets.

#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct HttpHeader {
  std::string name;  // as sent
  std::string value;
};

// In the order they were sent or are to be sent.
using HeaderList = std::vector<HttpHeader>;

// The value of the first header called `name`, compared without regard to
// ASCII case.
const std::string* find_header(const HeaderList& headers, std::string_view name);

}  // namespace ondrel
