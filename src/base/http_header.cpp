/*
 * Linear, case-insensitive lookup in a header list; the pointer returned points into that list.
 */
#include "base/http_header.hpp"

#include "base/text.hpp"

namespace ondrel {

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace ondrel
