// The strict parser: simdjson validates and reads the text, and its document is
// copied into the Json tree the server works on.

#include <simdjson.h>

#include <cstring>
#include <vector>

#include "base/json.hpp"
#include "base/json_dom.hpp"

namespace ondrel {
namespace {

// A parser keeps its buffers (several times the size of the largest document
// it read) between documents. Each thread reuses one for request bodies and
// other small texts, where setting up the buffers costs more than reading;
// above this size a fresh parser costs next to nothing more, and none of the
// hundreds of pool threads keeps the buffers of a large document.
constexpr std::size_t kReusedParserCapacity = std::size_t{64} << 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `digits` (no sign, no leading zero) is above the decimal `limit` of
// the same or fewer digits.
bool above(std::string_view digits, std::string_view limit) {
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// An integer literal that simdjson reads otherwise than our rules: "-0" (an
// integer there, a float here) and integers beyond the 64-bit ranges (refused
// there, the nearest float here).
bool is_odd_integer(std::string_view token) {
  const bool negative = !token.empty() && token.front() == '-';
  const std::string_view digits = token.substr(negative ? 1 : 0);
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  for (const char c : digits) {
    if (!is_digit(c)) return false;
  }
  if (negative) return digits == "0" || above(digits, "9223372036854775808");
  return above(digits, "18446744073709551615");
}

// A quick look for a "-0" that is a whole literal ("-0.5" and "-0e1" are
// floats to simdjson as well). Strings are not skipped: a false alarm only
// costs the slower path.
bool may_hold_negative_zero(std::string_view text) {
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    p = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (end - p >= 2 && p[1] == '0' &&
        (end - p == 2 || !(is_digit(p[2]) || p[2] == '.' || p[2] == 'e' || p[2] == 'E')))
      return true;
    ++p;
  }
  return false;
}

// The text with ".0" after every odd integer literal outside strings: it then
// reads as the float the literal denotes, and nothing else about the text
// changes (an invalid text stays invalid). Nothing when there is none.
std::optional<std::string> with_odd_integers_as_floats(std::string_view text) {
  std::vector<std::size_t> ends;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      if (is_odd_integer(text.substr(i, end - i))) ends.push_back(end);
      i = end - 1;
    }
  }
  if (ends.empty()) return std::nullopt;
  std::string rewritten;
  rewritten.reserve(text.size() + 2 * ends.size());
  std::size_t copied = 0;
  for (const std::size_t end : ends) {
    rewritten.append(text.substr(copied, end - copied)).append(".0");
    copied = end;
  }
  rewritten.append(text.substr(copied));
  return rewritten;
}

const JsonKeep* kept_member(const JsonKeep& keep, std::string_view key, bool& listed) {
  for (const JsonKeepMember& member : keep.members) {
    if (member.key == key) {
      listed = true;
      return member.keep;
    }
  }
  listed = false;
  return nullptr;
}

// Copies `element`, found at nesting `depth`, into `*out`; with no `out` it is
// only walked, since the depth rule holds for what is not built as well.
// `keep` names the object members to build (none: all of them). simdjson, set
// to a depth of kMaxJsonDepth + 1, refuses every value at that depth but an
// empty array or object; this counts those out. False when one is found.
bool copy_value(simdjson::dom::element element, const JsonKeep* keep, Json* out, int depth) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      if (depth > kMaxJsonDepth) return false;
      const simdjson::dom::array array = element.get_array().value_unsafe();
      Json::array_t* items = nullptr;
      if (out != nullptr) {
        *out = Json::array();
        items = &out->get_ref<Json::array_t&>();
        items->reserve(array.size());
      }
      for (const simdjson::dom::element item : array) {
        Json* target = items != nullptr ? &items->emplace_back() : nullptr;
        if (!copy_value(item, keep, target, depth + 1)) return false;
      }
      return true;
    }
    case element_type::OBJECT: {
      if (depth > kMaxJsonDepth) return false;
      const simdjson::dom::object object = element.get_object().value_unsafe();
      Json::object_t* members = nullptr;
      if (out != nullptr) {
        *out = Json::object();
        members = &out->get_ref<Json::object_t&>();
      }
      for (const simdjson::dom::key_value_pair member : object) {
        bool listed = true;
        const JsonKeep* inner = keep != nullptr ? kept_member(*keep, member.key, listed) : nullptr;
        // A repeated key keeps its last value.
        Json* target =
            members != nullptr && listed ? &(*members)[std::string(member.key)] : nullptr;
        if (!copy_value(member.value, inner, target, depth + 1)) return false;
      }
      return true;
    }
    default:
      break;
  }
  if (out == nullptr) return true;
  switch (element.type()) {
    case element_type::STRING:
      *out = std::string(element.get_string().value_unsafe());
      break;
    case element_type::INT64: {
      // Like nlohmann's own parser: a literal without a sign is unsigned.
      const std::int64_t value = element.get_int64().value_unsafe();
      if (value >= 0) {
        *out = static_cast<std::uint64_t>(value);
      } else {
        *out = value;
      }
      break;
    }
    case element_type::UINT64:
      *out = element.get_uint64().value_unsafe();
      break;
    case element_type::DOUBLE:
      *out = element.get_double().value_unsafe();
      break;
    case element_type::BOOL:
      *out = element.get_bool().value_unsafe();
      break;
    case element_type::NULL_VALUE:
      *out = nullptr;
      break;
    default:
      break;
  }
  return true;
}

// The parser's document of `text`, read under the rules of `parse_json`
// except the depth rule, which the copy applies. `padded`: `text` may be
// read up to simdjson::SIMDJSON_PADDING bytes past its end. `rewritten` tells whether
// the document is that of another text than `text`.
Result<simdjson::dom::element> parse_document(simdjson::dom::parser& parser, std::string_view text,
                                              bool padded, bool& rewritten) {
  // simdjson refuses it too, but says less.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Fail{"syntax error at byte 1: a byte-order mark is not allowed"};
  }
  // The depth is set with the first buffers; their later growth keeps it.
  constexpr std::size_t kParserDepth = kMaxJsonDepth + 1;
  if (parser.max_depth() != kParserDepth) {
    const auto error = parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kParserDepth);
    if (error) return Fail{simdjson::error_message(error)};
  }
  std::optional<std::string> other;
  bool scanned = false;
  if (may_hold_negative_zero(text)) {
    other = with_odd_integers_as_floats(text);
    scanned = true;
  }
  auto root = other ? parser.parse(*other) : parser.parse(text.data(), text.size(), !padded);
  if (root.error() == simdjson::NUMBER_ERROR && !scanned) {
    other = with_odd_integers_as_floats(text);
    if (other) root = parser.parse(*other);
  }
  if (root.error()) return Fail{simdjson::error_message(root.error())};
  // The document holds copies of the strings: it outlives `other`.
  rewritten = other.has_value();
  return root.value_unsafe();
}

Result<Json> parse_with(simdjson::dom::parser& parser, std::string_view text) {
  bool rewritten = false;
  const auto root = parse_document(parser, text, false, rewritten);
  if (!root) return Fail{root.error()};
  Json value;
  if (!copy_value(*root, nullptr, &value, 1))
    return Fail{simdjson::error_message(simdjson::DEPTH_ERROR)};
  return value;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (text.size() > kReusedParserCapacity) {
    simdjson::dom::parser parser;
    return parse_with(parser, text);
  }
  thread_local simdjson::dom::parser parser;
  return parse_with(parser, text);
}

struct JsonDocumentParser::Buffers {
  simdjson::dom::parser parser;
  // The last document accepted, while the caller keeps its text.
  std::optional<simdjson::dom::element> root;
  std::string_view text;
  bool rewritten = false;
};

JsonDocumentParser::JsonDocumentParser() : buffers_(std::make_unique<Buffers>()) {}

JsonDocumentParser::~JsonDocumentParser() = default;

Result<Json> JsonDocumentParser::parse_kept(const std::string& text, const JsonKeep& keep) {
  static_assert(kJsonParsePadding >= simdjson::SIMDJSON_PADDING);
  const bool padded = text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
  buffers_->root.reset();
  bool rewritten = false;
  const auto root = parse_document(buffers_->parser, text, padded, rewritten);
  if (!root) return Fail{root.error()};
  Json kept;
  if (!copy_value(*root, &keep, &kept, 1))
    return Fail{simdjson::error_message(simdjson::DEPTH_ERROR)};
  buffers_->root = *root;
  buffers_->text = text;
  buffers_->rewritten = rewritten;
  return kept;
}

bool JsonDocumentParser::last_in_pretty_form() const {
  // A text the rules had to rewrite holds a literal no writer writes.
  return buffers_->root && !buffers_->rewritten && is_pretty_form(*buffers_->root, buffers_->text);
}

}  // namespace ondrel
