#pragma once

// Between the parser and the writers, inside the JSON layer only: what the
// writers know of a document still in the parser's own form.

#include <simdjson.h>

#include <string_view>

namespace ondrel {

// Whether `text` is byte for byte what `to_pretty_json` writes of the value
// `root` was parsed into. `root` must come from `text` itself, unchanged, and
// its strings must be valid UTF-8, as every parsed string is.
bool is_pretty_form(simdjson::dom::element root, std::string_view text);

}  // namespace ondrel
