#pragma once

// What the tests of docs/openapi.json need: the document as the server's own
// strict JSON reader loads it, its local references, a check of a value
// against one of its schemas, and the string literals of the server's
// sources, in which every fixed text the document names must occur.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace ondrel::test {

// The checkout the tests were built from.
std::filesystem::path source_dir();

// docs/openapi.json, parsed with `parse_json`; throws when it does not load.
Json load_api_document();

// The value a local reference ("#/components/schemas/X") names, or nullptr.
const Json* resolve_reference(const Json& document, std::string_view reference);

// Follows `$ref` until the value is not a reference (nullptr for a dangling one).
const Json* resolved(const Json& document, const Json& value);

// Why `value` does not satisfy `schema` (the subset of JSON Schema the
// document uses: $ref, allOf, anyOf, oneOf, const, enum, type, required,
// properties, additionalProperties, items, minItems, maxItems, minimum,
// maximum, pattern), or nullopt when it does. `where` names the place in
// messages.
std::optional<std::string> schema_mismatch(const Json& document, const Json& schema,
                                           const Json& value, const std::string& where = "$");

// Every string literal of the C++ sources below `folder`, adjacent literals
// joined, escapes of the common kinds decoded.
std::vector<std::string> source_string_literals(const std::filesystem::path& folder);

// Whether `text` (a fixed text, "{}" standing where a value is filled in)
// occurs in the sources: as one literal, or as literals that the code puts
// together with the values between them.
bool fixed_text_in_sources(std::string_view text, const std::vector<std::string>& literals);

// Whether `text` is one that the fixed text `pattern` can give: its pieces in
// order, anything in place of each "{}".
bool matches_fixed_text(std::string_view text, std::string_view pattern);

// The environment of the server that the documented examples and the walk run
// against: this machine's PATH without the folders that hold an Ollama (a
// start would then start it), and neither a speech runtime named by
// ONDREL_SPEECH_RUNTIME nor programs below LOCALAPPDATA.
std::map<std::string, std::string> documented_server_env();

}  // namespace ondrel::test
