// Any bytes go to the strict parser and to the implementation it replaced
// (tests/support/json_reference): both must accept or refuse alike, read the
// same value with the same kind of every number, and write the same bytes.
// What is accepted must also read back from both writers' output unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "support/json_reference.hpp"

namespace {

using ondrel::Json;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_reads_back(const Json& value, const std::string& written) {
  const auto again = ondrel::parse_json(written);
  require(again && ondrel::reference::same_json(*again, value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = ondrel::parse_json(text);
  const auto expected = ondrel::reference::parse_json(text);
  require(parsed.ok() == expected.ok());
  // The bytes as a string value the server built itself: no parser has
  // checked them, and the writers must still agree.
  const Json raw(std::string{text});
  require(ondrel::to_compact_json(raw) == ondrel::reference::to_compact_json(raw));
  if (!parsed) {
    require(!parsed.error().empty());
    return 0;
  }
  require(ondrel::reference::same_json(*parsed, *expected));
  const std::string compact = ondrel::to_compact_json(*parsed);
  const std::string pretty = ondrel::to_pretty_json(*parsed);
  require(compact == ondrel::reference::to_compact_json(*parsed));
  require(pretty == ondrel::reference::to_pretty_json(*parsed));
  check_reads_back(*parsed, compact);
  check_reads_back(*parsed, pretty);
  return 0;
}
