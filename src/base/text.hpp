#pragma once

// UTF-8 text helpers. Trimming follows the Unicode White_Space property;
// counts and cuts are in Unicode scalar values and never split a sequence.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

bool is_valid_utf8(std::string_view text);

// Removes the White_Space characters at both ends (ASCII blanks and controls
// 9-13, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
std::string_view trim_view(std::string_view text);
inline std::string trim(std::string_view text) { return std::string(trim_view(text)); }
inline bool is_blank(std::string_view text) { return trim_view(text).empty(); }

// Number of code points in valid UTF-8.
std::size_t count_code_points(std::string_view text);
// The first `count` code points (all of the text when it is shorter).
std::string_view take_code_points(std::string_view text, std::size_t count);

// Fills each "{}" from left to right with the next value, in one pass: text
// that was filled in is never scanned again. Surplus "{}" stay as they are.
std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> values);
std::string fill_template(std::string_view pattern, std::span<const std::string_view> values);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Keeps only ASCII letters, digits, '-' and '_'.
std::string filter_id(std::string_view id);

std::string ascii_lower(std::string_view text);
// Equal when lower-cased ASCII letters are equal (header names, extensions).
bool ascii_iequals(std::string_view a, std::string_view b);

// What follows the last "." of a file name, as it stands; "" when there is no
// "." or the only one leads the name (".json" has no extension).
std::string_view file_extension(std::string_view name);

// Decimal digits with an optional single leading '+', no blanks, no sign
// otherwise; nullopt when malformed or above 2^64-1.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// A port number in the same form, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Whether `cp` has the Unicode White_Space property (the set trim removes).
bool is_white_space(char32_t cp);
// The code points of valid UTF-8, and back.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view code_points);
// `bytes` as UTF-8 with each ill-formed part (a maximal subpart of a
// sequence, or a lone byte) written as one U+FFFD, as a program's output or a
// file name is shown.
std::string replace_invalid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence at `pos`, or 0 when it is not
// one; `good` is then the length of its maximal subpart (at least 1).
std::size_t utf8_sequence_at(std::string_view text, std::size_t pos, std::size_t& good);
// Every byte but ASCII letters, digits and those in `also_literal` written as
// "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes, std::string_view also_literal = {});

}  // namespace ondrel
