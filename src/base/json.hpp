#pragma once

// The one set of JSON rules of the server: strict parsing of outside input,
// readers that never throw, and the compact and pretty writers.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"

namespace ondrel {

// Objects are std::map: keys are held and written in UTF-8 byte order.
using Json = nlohmann::json;

// Deepest nesting of arrays and objects that outside input may use.
inline constexpr int kMaxJsonDepth = 127;

// Parses exactly one JSON value with only blanks (space, tab, line feed,
// carriage return) around it. Refuses invalid UTF-8, lone surrogates, a
// byte-order mark and nesting deeper than kMaxJsonDepth. `-0` and numbers with
// a fraction or exponent are floats; integer literals that fit are integers.
// The error is the parser's description.
Result<Json> parse_json(std::string_view text);

// What a partial parse builds of a value: of an object only the members listed
// here, each built as its `keep` says (nullptr: whole); of an array every item,
// each built as this says of the array; any other value whole.
struct JsonKeep;
struct JsonKeepMember {
  std::string_view key;
  const JsonKeep* keep = nullptr;
};
struct JsonKeep {
  std::span<const JsonKeepMember> members;
};

// Bytes a text may have readable after its end, in its string's capacity,
// for `JsonDocumentParser` to read it in place rather than copy it first.
inline constexpr std::size_t kJsonParsePadding = 64;

// Parses a series of documents, such as the files of a folder, reusing its
// buffers (several times the largest document) from one to the next until it
// is destroyed.
class JsonDocumentParser {
 public:
  JsonDocumentParser();
  ~JsonDocumentParser();
  JsonDocumentParser(const JsonDocumentParser&) = delete;
  JsonDocumentParser& operator=(const JsonDocumentParser&) = delete;

  // Accepts and refuses exactly the texts `parse_json` does, with the same
  // errors, but builds only what `keep` names: where the parts left out hold
  // the bulk of a document, this costs little more than validating it.
  Result<Json> parse_kept(const std::string& text, const JsonKeep& keep);
  // Whether the text `parse_kept` last accepted, unchanged since, is byte for
  // byte `to_pretty_json` of its whole value; false after a refusal.
  bool last_in_pretty_form() const;

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// Compact form: no blanks, keys sorted, raw UTF-8, never throws.
std::string to_compact_json(const Json& value);
// Appends the compact form of `value` to `out`, growing it only when the text
// outgrows what `out` already has room for.
void append_compact_json(std::string& out, const Json& value);
// About the length of the compact form (exact when no text needs an escape and
// no number is long), to size a buffer before writing into it.
std::size_t compact_json_size_hint(const Json& value);
// File form: two-space indent, ": " after keys, raw UTF-8, no final line break.
std::string to_pretty_json(const Json& value);

// ---- Total readers: a missing key or a value of another kind reads as absent.

// One step of a path into a document: an object key or an array index.
using JsonPathStep = std::variant<std::string_view, std::size_t>;

// The member `key` of an object, or nullptr.
const Json* find_key(const Json& value, std::string_view key);
// Walks a path of keys and indices; nullptr as soon as a step is missing.
const Json* find_path(const Json& value, std::initializer_list<JsonPathStep> path);

// The string held by `value`, or nullptr when it is missing or not a string.
const std::string* as_text(const Json* value);
// The string, or `fallback` when it is missing or not a string.
std::string text_or(const Json* value, std::string_view fallback = "");
// An integer literal of zero or more (never a float), as unsigned 64 bits:
// -5, 90.0, 1e2, -0 and "120" are absent.
std::optional<std::uint64_t> as_non_negative_integer(const Json* value);
// An integer literal (never a float) within the signed 64-bit range: 90.0,
// -0, "5" and integers above 2^63 - 1 are absent.
std::optional<std::int64_t> as_signed_integer(const Json* value);
// True only for the JSON value true.
bool is_true(const Json* value);

// Shorthands over a path.
inline std::string text_at(const Json& value, std::initializer_list<JsonPathStep> path,
                           std::string_view fallback = "") {
  return text_or(find_path(value, path), fallback);
}
inline const std::string* text_ptr_at(const Json& value, std::initializer_list<JsonPathStep> path) {
  return as_text(find_path(value, path));
}

// The object member `key`, made an empty object first when it is missing or
// not an object. `object` must be an object.
Json& ensure_object_member(Json& object, std::string_view key);
// The same for an array member.
Json& ensure_array_member(Json& object, std::string_view key);

}  // namespace ondrel
