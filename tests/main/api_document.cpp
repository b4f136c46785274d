#include "main/api_document.hpp"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "base/process.hpp"
#include "base/text.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {

std::filesystem::path source_dir() { return ONDREL_SOURCE_DIR; }

Json load_api_document() {
  const auto path = source_dir() / "docs" / "openapi.json";
  auto parsed = parse_json(read_file(path));
  if (!parsed) throw std::runtime_error(path.string() + ": " + parsed.error());
  return std::move(parsed).value();
}

const Json* resolve_reference(const Json& document, std::string_view reference) {
  if (!reference.starts_with("#/")) return nullptr;
  const Json* value = &document;
  std::string_view rest = reference.substr(2);
  while (value != nullptr && !rest.empty()) {
    const std::size_t slash = rest.find('/');
    value = find_key(*value, rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return value;
}

const Json* resolved(const Json& document, const Json& value) {
  const Json* current = &value;
  for (int hops = 0; current != nullptr && hops < 16; ++hops) {
    const std::string* reference = as_text(find_key(*current, "$ref"));
    if (reference == nullptr) return current;
    current = resolve_reference(document, *reference);
  }
  return nullptr;
}

namespace {

bool has_type(const Json& value, std::string_view type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  return false;
}

std::string short_text(const Json& value) {
  std::string text = to_compact_json(value);
  return text.size() > 80 ? text.substr(0, 77) + "..." : text;
}

using Mismatch = std::optional<std::string>;

Mismatch failure(const std::string& where, const std::string& what) { return where + ": " + what; }

Mismatch type_mismatch(const Json& schema, const Json& value, const std::string& where) {
  const Json* type = find_key(schema, "type");
  if (type == nullptr) return std::nullopt;
  const Json types = type->is_array() ? *type : Json::array({*type});
  for (const Json& one : types) {
    if (one.is_string() && has_type(value, one.get<std::string>())) return std::nullopt;
  }
  return failure(where, short_text(value) + " is not of type " + to_compact_json(*type));
}

Mismatch bounds_mismatch(const Json& schema, const Json& value, const std::string& where) {
  if (value.is_number()) {
    const double number = value.get<double>();
    if (const Json* low = find_key(schema, "minimum"); low && number < low->get<double>())
      return failure(where, short_text(value) + " is below " + short_text(*low));
    if (const Json* high = find_key(schema, "maximum"); high && number > high->get<double>())
      return failure(where, short_text(value) + " is above " + short_text(*high));
  }
  if (value.is_array()) {
    if (const Json* least = find_key(schema, "minItems");
        least && value.size() < least->get<std::size_t>())
      return failure(where, "fewer than " + short_text(*least) + " items");
    if (const Json* most = find_key(schema, "maxItems");
        most && value.size() > most->get<std::size_t>())
      return failure(where, "more than " + short_text(*most) + " items");
  }
  if (const std::string* pattern = as_text(find_key(schema, "pattern"));
      pattern && value.is_string()) {
    if (!std::regex_search(value.get<std::string>(), std::regex(*pattern)))
      return failure(where, short_text(value) + " does not match " + *pattern);
  }
  return std::nullopt;
}

Mismatch object_mismatch(const Json& document, const Json& schema, const Json& value,
                         const std::string& where) {
  if (!value.is_object()) return std::nullopt;
  if (const Json* required = find_key(schema, "required"); required && required->is_array()) {
    for (const Json& key : *required) {
      if (!value.contains(key.get<std::string>()))
        return failure(where, "no " + key.get<std::string>());
    }
  }
  const Json* properties = find_key(schema, "properties");
  const Json* others = find_key(schema, "additionalProperties");
  for (const auto& [key, member] : value.items()) {
    const Json* property = properties != nullptr ? find_key(*properties, key) : nullptr;
    if (property == nullptr && others != nullptr && others->is_boolean() && !others->get<bool>())
      return failure(where, "unexpected " + key);
    const Json* member_schema = property != nullptr ? property : others;
    if (member_schema == nullptr || member_schema->is_boolean()) continue;
    if (auto wrong = schema_mismatch(document, *member_schema, member, where + "." + key))
      return wrong;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> schema_mismatch(const Json& document, const Json& schema,
                                           const Json& value, const std::string& where) {
  if (const std::string* reference = as_text(find_key(schema, "$ref"))) {
    const Json* target = resolve_reference(document, *reference);
    if (target == nullptr) return failure(where, "dangling " + *reference);
    if (auto wrong = schema_mismatch(document, *target, value, where)) return wrong;
  }
  if (const Json* all = find_key(schema, "allOf")) {
    for (const Json& part : *all) {
      if (auto wrong = schema_mismatch(document, part, value, where)) return wrong;
    }
  }
  for (const std::string_view choice : {"anyOf", "oneOf"}) {
    const Json* options = find_key(schema, choice);
    if (options == nullptr) continue;
    std::string reasons;
    bool matched = false;
    for (const Json& option : *options) {
      auto wrong = schema_mismatch(document, option, value, where);
      if (!wrong) {
        matched = true;
        break;
      }
      reasons += " [" + *wrong + "]";
    }
    if (!matched) return failure(where, "matches none of " + std::string(choice) + reasons);
  }
  if (const Json* constant = find_key(schema, "const"); constant && *constant != value)
    return failure(where, short_text(value) + " is not " + short_text(*constant));
  if (const Json* options = find_key(schema, "enum");
      options && std::find(options->begin(), options->end(), value) == options->end())
    return failure(where, short_text(value) + " is none of " + short_text(*options));
  if (auto wrong = type_mismatch(schema, value, where)) return wrong;
  if (auto wrong = bounds_mismatch(schema, value, where)) return wrong;
  if (auto wrong = object_mismatch(document, schema, value, where)) return wrong;
  if (const Json* items = find_key(schema, "items"); items && value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto wrong =
              schema_mismatch(document, *items, value[i], where + "[" + std::to_string(i) + "]"))
        return wrong;
    }
  }
  return std::nullopt;
}

// ---- String literals of the sources.

namespace {

// Reads the literal whose opening quote is at `at`; `at` ends after it.
std::string read_quoted(std::string_view code, std::size_t& at) {
  std::string text;
  ++at;
  while (at < code.size() && code[at] != '"') {
    char c = code[at++];
    if (c != '\\' || at >= code.size()) {
      text += c;
      continue;
    }
    c = code[at++];
    switch (c) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '0':
        text += '\0';
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        const auto code_point =
            static_cast<char32_t>(std::stoul(std::string(code.substr(at, digits)), nullptr, 16));
        text += encode_utf8(std::u32string(1, code_point));
        at += digits;
        break;
      }
      default:
        text += c;  // \" \\ \'
    }
  }
  ++at;
  return text;
}

// Reads the raw literal R"delim(...)delim" whose quote is at `at`.
std::string read_raw(std::string_view code, std::size_t& at) {
  const std::size_t open = code.find('(', at);
  const std::string close = ")" + std::string(code.substr(at + 1, open - at - 1)) + "\"";
  const std::size_t end = code.find(close, open);
  std::string text(code.substr(open + 1, end - open - 1));
  at = end + close.size();
  return text;
}

// Skips blanks and comments from `at`.
void skip_blanks(std::string_view code, std::size_t& at) {
  while (at < code.size()) {
    const char c = code[at];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++at;
    } else if (code.substr(at, 2) == "//") {
      at = std::min(code.find('\n', at), code.size());
    } else if (code.substr(at, 2) == "/*") {
      at = std::min(code.find("*/", at) + 2, code.size());
    } else {
      return;
    }
  }
}

bool opens_raw_literal(std::string_view code, std::size_t quote) {
  return quote > 0 && code[quote - 1] == 'R';
}

void collect_literals(std::string_view code, std::vector<std::string>& literals) {
  std::size_t at = 0;
  while (at < code.size()) {
    const char c = code[at];
    if (code.substr(at, 2) == "//" || code.substr(at, 2) == "/*") {
      skip_blanks(code, at);
    } else if (c == '\'') {
      // A digit separator (31'457'280) or a character literal.
      if (at > 0 && code[at - 1] >= '0' && code[at - 1] <= '9') {
        ++at;
        continue;
      }
      ++at;
      while (at < code.size() && code[at] != '\'') at += code[at] == '\\' ? 2 : 1;
      ++at;
    } else if (c == '"') {
      std::string joined;
      for (;;) {
        joined += opens_raw_literal(code, at) ? read_raw(code, at) : read_quoted(code, at);
        std::size_t next = at;
        skip_blanks(code, next);
        if (next < code.size() && code[next] == '"') {
          at = next;
        } else if (code.substr(next, 2) == "R\"") {
          at = next + 1;
        } else {
          break;
        }
      }
      literals.push_back(std::move(joined));
    } else {
      ++at;
    }
  }
}

std::vector<std::string_view> pieces_of(std::string_view pattern) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t hole = pattern.find("{}");
    pieces.push_back(pattern.substr(0, hole));
    if (hole == std::string_view::npos) return pieces;
    pattern.remove_prefix(hole + 2);
  }
}

}  // namespace

std::vector<std::string> source_string_literals(const std::filesystem::path& folder) {
  std::vector<std::string> literals;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    collect_literals(read_file(entry.path()), literals);
  }
  return literals;
}

bool fixed_text_in_sources(std::string_view text, const std::vector<std::string>& literals) {
  const auto is_literal = [&literals](std::string_view piece) {
    return std::find(literals.begin(), literals.end(), piece) != literals.end();
  };
  if (is_literal(text)) return true;
  // Composed where it is answered: each piece is a literal of its own.
  const std::vector<std::string_view> pieces = pieces_of(text);
  return pieces.size() > 1 &&
         std::all_of(pieces.begin(), pieces.end(),
                     [&](std::string_view piece) { return piece.empty() || is_literal(piece); });
}

bool matches_fixed_text(std::string_view text, std::string_view pattern) {
  const std::vector<std::string_view> pieces = pieces_of(pattern);
  if (!text.starts_with(pieces.front())) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (i + 1 == pieces.size()) {
      return text.size() >= at + pieces[i].size() && text.ends_with(pieces[i]);
    }
    const std::size_t found = text.find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    at = found + pieces[i].size();
  }
  return at == text.size();
}

std::map<std::string, std::string> documented_server_env() {
  std::string kept;
  const std::string path_list = process_environment("PATH").value_or("");
  std::string_view rest = path_list;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (folder.empty() || find_executable("ollama", folder)) continue;
    kept += (kept.empty() ? "" : ":") + std::string(folder);
  }
  return {{"PATH", kept}, {"LOCALAPPDATA", ""}, {"ONDREL_SPEECH_RUNTIME", ""}};
}

}  // namespace ondrel::test
