#pragma once

// The strict parser and the writers as they were built on nlohmann's own
// parser and dump(): the yardstick the differential test, the parser's fuzz
// target and the codec benchmark hold the server's implementation against.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ondrel::reference {

Result<Json> parse_json(std::string_view text);
std::string to_compact_json(const Json& value);
std::string to_pretty_json(const Json& value);

// Same kind (null, boolean, string, signed, unsigned, float, array, object)
// and same value at every place, floats bit for bit (so -0.0 is not 0.0).
bool same_json(const Json& a, const Json& b);

}  // namespace ondrel::reference
