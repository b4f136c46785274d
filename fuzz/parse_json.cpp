// Any bytes go to the strict parser. What it accepts must survive both writers
// and read back as the same document in the same bytes; what it refuses must
// come with a description.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace {

void check_round_trip(const ondrel::Json& value, const std::string& written) {
  const auto again = ondrel::parse_json(written);
  if (!again || *again != value ||
      ondrel::to_compact_json(*again) != ondrel::to_compact_json(value))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = ondrel::parse_json(text);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  check_round_trip(*parsed, ondrel::to_compact_json(*parsed));
  check_round_trip(*parsed, ondrel::to_pretty_json(*parsed));
  return 0;
}
