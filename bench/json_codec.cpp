// The JSON layer's cost on given files: the strict parser and the pretty and
// compact writers, beside the implementation they replaced (nlohmann's parser
// and dump(), tests/support/json_reference) and beside simdjson reading the
// bytes alone. Rounds are interleaved; prints the median of each in ms.
//
// usage: json_codec <rounds> <file>...

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/json_reference.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_ms(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: json_codec <rounds> <file>...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  // simdjson: a reused parser; fresh: a new parser each time, as parse_json
  // has for documents above 64 KiB.
  std::printf("%-28s %10s %8s %8s %8s %8s %8s %8s %8s %8s\n", "file", "bytes", "simdjson", "fresh",
              "parse", "old", "pretty", "old", "compact", "old");
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    const auto parsed = ondrel::parse_json(text);
    const auto expected = ondrel::reference::parse_json(text);
    if (!parsed || !expected || !ondrel::reference::same_json(*parsed, *expected) ||
        ondrel::to_pretty_json(*parsed) != ondrel::reference::to_pretty_json(*parsed)) {
      std::fprintf(stderr, "%s: the two implementations disagree\n", argv[f]);
      return 1;
    }
    const ondrel::Json& document = *parsed;

    std::vector<double> floor, fresh, parse, old_parse, pretty, old_pretty, compact, old_compact;
    simdjson::dom::parser bare;
    for (int r = 0; r < rounds; ++r) {
      floor.push_back(time_ms([&] {
        simdjson::dom::element root;
        if (bare.parse(text).get(root)) std::abort();
      }));
      fresh.push_back(time_ms([&] {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(text).get(root)) std::abort();
      }));
      parse.push_back(time_ms([&] {
        if (!ondrel::parse_json(text)) std::abort();
      }));
      old_parse.push_back(time_ms([&] {
        if (!ondrel::reference::parse_json(text)) std::abort();
      }));
      pretty.push_back(time_ms([&] {
        if (ondrel::to_pretty_json(document).empty()) std::abort();
      }));
      old_pretty.push_back(time_ms([&] {
        if (ondrel::reference::to_pretty_json(document).empty()) std::abort();
      }));
      compact.push_back(time_ms([&] {
        if (ondrel::to_compact_json(document).empty()) std::abort();
      }));
      old_compact.push_back(time_ms([&] {
        if (ondrel::reference::to_compact_json(document).empty()) std::abort();
      }));
    }
    std::string name = argv[f];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-28s %10zu %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", name.c_str(),
                text.size(), median(floor), median(fresh), median(parse), median(old_parse),
                median(pretty), median(old_pretty), median(compact), median(old_compact));
  }
  return 0;
}
