// The compact and pretty writers. They write the bytes nlohmann's dump() writes
// with raw UTF-8 and its replacing error handler (so every stored file and
// reply keeps its form), but copy the runs of a string that need no escaping
// in bulk: a workshop's photos are megabytes of base64 inside one string.

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/json.hpp"
#include "base/json_dom.hpp"
#include "base/text.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ondrel {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte at or after `from` that needs an escape, or `text.size()`.
std::size_t next_to_escape(std::string_view text, std::size_t from) {
  const char* const data = text.data();
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; from + 16 <= text.size(); from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, last_control), chunk);
    const __m128i hit = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0)
      return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (from < text.size() && !needs_escape(static_cast<unsigned char>(data[from]))) ++from;
  return from;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

void append_valid_utf8(std::string& out, std::string_view text) {
  for (std::size_t from = 0;;) {
    const std::size_t special = next_to_escape(text, from);
    out.append(text.data() + from, special - from);
    if (special == text.size()) return;
    append_escape(out, static_cast<unsigned char>(text[special]));
    from = special + 1;
  }
}

// Text that is not UTF-8, as nlohmann's replacing writer has it: a byte that
// cannot start a sequence becomes U+FFFD; a sequence cut short by a byte that
// cannot continue it becomes U+FFFD and that byte is read again; a sequence
// cut short by the end becomes U+FFFD.
void append_replacing_invalid_utf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (needs_escape(lead)) {
        append_escape(out, lead);
      } else {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    std::size_t good = 1;
    const std::size_t length = utf8_sequence_at(text, i, good);
    if (length > 0) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      out += kReplacementCharacter;
      i += good;
    }
  }
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  if (simdjson::validate_utf8(text.data(), text.size())) {
    append_valid_utf8(out, text);
  } else {
    append_replacing_invalid_utf8(out, text);
  }
  out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann's own shortest form, so floats keep the exact text they have
  // always had ("8080.0", "1e+15").
  char text[64];
  const char* const end = nlohmann::detail::to_chars(text, text + sizeof text, value);
  out.append(text, static_cast<std::size_t>(end - text));
}

class Writer {
 public:
  // `indent` < 0: the compact form.
  explicit Writer(int indent, std::string out = {}) : step_(indent), out_(std::move(out)) {}

  void reserve(std::size_t size) { out_.reserve(size); }
  std::string take() { return std::move(out_); }

  void write(const Json& value, std::size_t depth) {
    switch (value.type()) {
      case Json::value_t::object:
        write_object(value.get_ref<const Json::object_t&>(), depth);
        break;
      case Json::value_t::array:
        write_array(value.get_ref<const Json::array_t&>(), depth);
        break;
      case Json::value_t::string:
        append_string(out_, value.get_ref<const std::string&>());
        break;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        append_integer(out_, value.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        append_integer(out_, value.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        append_float(out_, value.get<double>());
        break;
      case Json::value_t::binary:
        write_binary(value.get_binary(), depth);
        break;
      case Json::value_t::discarded:
        out_ += "<discarded>";
        break;
      case Json::value_t::null:
        out_ += "null";
        break;
    }
  }

 private:
  bool pretty() const { return step_ >= 0; }

  // In the pretty form: a line break and the indent of `depth`.
  void new_line(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(step_), ' ');
  }

  void write_object(const Json::object_t& members, std::size_t depth) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_ += ',';
      first = false;
      if (pretty()) new_line(depth + 1);
      append_string(out_, key);
      out_ += pretty() ? ": " : ":";
      write(member, depth + 1);
    }
    if (pretty()) new_line(depth);
    out_ += '}';
  }

  void write_array(const Json::array_t& items, std::size_t depth) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : items) {
      if (!first) out_ += ',';
      first = false;
      if (pretty()) new_line(depth + 1);
      write(item, depth + 1);
    }
    if (pretty()) new_line(depth);
    out_ += ']';
  }

  // Never produced by the parser; written as nlohmann writes it.
  void write_binary(const Json::binary_t& bytes, std::size_t depth) {
    out_ += '{';
    if (pretty()) new_line(depth + 1);
    out_ += pretty() ? "\"bytes\": [" : "\"bytes\":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out_ += pretty() ? ", " : ",";
      append_integer(out_, static_cast<unsigned>(bytes[i]));
    }
    out_ += "],";
    if (pretty()) new_line(depth + 1);
    out_ += pretty() ? "\"subtype\": " : "\"subtype\":";
    if (bytes.has_subtype()) {
      append_integer(out_, bytes.subtype());
    } else {
      out_ += "null";
    }
    if (pretty()) new_line(depth);
    out_ += '}';
  }

  int step_;
  std::string out_;
};

// About the size of the written form when no byte needs an escape, so that a
// document of megabytes is written into one allocation instead of being copied
// at every doubling.
// `line_prefix` is the line break and indent before a member, `step` the
// indent's growth per level (both 0 in the compact form).
std::size_t estimated_size(const Json& value, std::size_t line_prefix, std::size_t step) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      std::size_t size = 2 + line_prefix;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>())
        size += key.size() + 5 + line_prefix + estimated_size(member, line_prefix + step, step);
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2 + line_prefix;
      for (const Json& item : value.get_ref<const Json::array_t&>())
        size += 2 + line_prefix + estimated_size(item, line_prefix + step, step);
      return size;
    }
    default:
      return 20;
  }
}

std::string write_json(const Json& value, int indent) {
  Writer writer(indent);
  const std::size_t step = indent < 0 ? 0 : static_cast<std::size_t>(indent);
  writer.reserve(estimated_size(value, step == 0 ? 0 : 1 + step, step));
  writer.write(value, 0);
  return writer.take();
}

// Walks a parsed document and its text side by side, checking the text
// against what the pretty writer would write at each step, without writing:
// a photo's megabytes are compared where they lie.
class PrettyFormCheck {
 public:
  explicit PrettyFormCheck(std::string_view text) : text_(text) {}

  bool whole(simdjson::dom::element root) { return value(root, 0) && at_ == text_.size(); }

 private:
  bool take(std::string_view expected) {
    if (text_.compare(at_, expected.size(), expected) != 0) return false;
    at_ += expected.size();
    return true;
  }

  bool new_line(std::size_t depth) {
    const std::size_t indent = depth * 2;
    if (at_ + 1 + indent > text_.size() || text_[at_] != '\n') return false;
    for (std::size_t i = 1; i <= indent; ++i) {
      if (text_[at_ + i] != ' ') return false;
    }
    at_ += 1 + indent;
    return true;
  }

  bool string(std::string_view value) {
    if (!take("\"")) return false;
    // A text held without an escape, as nearly every text is: then it holds
    // nothing the writer escapes either (a quote would have ended it, a
    // control byte is refused), and it is written as it stands.
    const std::size_t size = value.size();
    if (text_.size() - at_ > size && text_[at_ + size] == '"' &&
        std::memcmp(text_.data() + at_, value.data(), size) == 0 &&
        std::memchr(text_.data() + at_, '\\', size) == nullptr) {
      at_ += size + 1;
      return true;
    }
    for (std::size_t from = 0;;) {
      const std::size_t special = next_to_escape(value, from);
      if (!take(value.substr(from, special - from))) return false;
      if (special == value.size()) break;
      scratch_.clear();
      append_escape(scratch_, static_cast<unsigned char>(value[special]));
      if (!take(scratch_)) return false;
      from = special + 1;
    }
    return take("\"");
  }

  bool floating(double number) {
    scratch_.clear();
    append_float(scratch_, number);
    return take(scratch_);
  }

  template <typename Integer>
  bool integer(Integer number) {
    scratch_.clear();
    append_integer(scratch_, number);
    return take(scratch_);
  }

  bool value(simdjson::dom::element element, std::size_t depth) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::ARRAY:
        return array(element.get_array().value_unsafe(), depth);
      case element_type::OBJECT:
        return object(element.get_object().value_unsafe(), depth);
      case element_type::STRING:
        return string(element.get_string().value_unsafe());
      case element_type::INT64:
        return integer(element.get_int64().value_unsafe());
      case element_type::UINT64:
        return integer(element.get_uint64().value_unsafe());
      case element_type::DOUBLE:
        return floating(element.get_double().value_unsafe());
      case element_type::BOOL:
        return take(element.get_bool().value_unsafe() ? "true" : "false");
      case element_type::NULL_VALUE:
        return take("null");
    }
    return false;
  }

  bool array(simdjson::dom::array items, std::size_t depth) {
    if (items.size() == 0) return take("[]");
    if (!take("[")) return false;
    bool first = true;
    for (const simdjson::dom::element item : items) {
      if (!first && !take(",")) return false;
      first = false;
      if (!new_line(depth + 1) || !value(item, depth + 1)) return false;
    }
    return new_line(depth) && take("]");
  }

  bool object(simdjson::dom::object members, std::size_t depth) {
    if (members.size() == 0) return take("{}");
    if (!take("{")) return false;
    std::string_view previous;
    bool first = true;
    for (const simdjson::dom::key_value_pair member : members) {
      // The tree holds its keys sorted, once each: a repeated or unsorted
      // key is written otherwise.
      if (!first && !(previous < member.key)) return false;
      if (!first && !take(",")) return false;
      first = false;
      previous = member.key;
      if (!new_line(depth + 1) || !string(member.key) || !take(": ") ||
          !value(member.value, depth + 1))
        return false;
    }
    return new_line(depth) && take("}");
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string scratch_;
};

}  // namespace

std::string to_compact_json(const Json& value) { return write_json(value, -1); }

std::size_t compact_json_size_hint(const Json& value) { return estimated_size(value, 0, 0); }

void append_compact_json(std::string& out, const Json& value) {
  // The writer works on `out` itself, so a buffer sized for the whole reply
  // keeps its one allocation.
  Writer writer(-1, std::move(out));
  writer.write(value, 0);
  out = writer.take();
}

std::string to_pretty_json(const Json& value) { return write_json(value, 2); }

bool is_pretty_form(simdjson::dom::element root, std::string_view text) {
  return PrettyFormCheck(text).whole(root);
}

}  // namespace ondrel
