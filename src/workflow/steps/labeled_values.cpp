#include "workflow/steps/labeled_values.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"

namespace ondrel {
namespace {

// Only these split a text into pieces; "、", "。" and the carriage return stay
// inside a piece.
constexpr std::array<std::string_view, 5> kPieceSeparators = {"\n", ",", ";", "；", "，"};

// Answers that name the label but give nothing. This list is the local
// reader's own and differs from the facilitator's on purpose.
constexpr std::array<std::string_view, 6> kPlaceholders = {"无",     "待补",   "暂无",
                                                           "不知道", "待补充", "未提供"};

constexpr std::array<std::string_view, 7> kQuestionStarts = {"吗",   "呢",   "？",    "?",
                                                             "怎么", "如何", "是什么"};
constexpr std::array<std::string_view, 2> kQuestionEnds = {"？", "?"};
constexpr std::array<std::string_view, 2> kTrailingMarks = {"！", "。"};

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

bool ends_with_any(std::string_view text, std::span<const std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [text](std::string_view suffix) { return text.ends_with(suffix); });
}

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto separator =
        std::find_if(kPieceSeparators.begin(), kPieceSeparators.end(),
                     [&](std::string_view sep) { return text.substr(at).starts_with(sep); });
    if (separator == kPieceSeparators.end()) {
      ++at;
      continue;
    }
    pieces.push_back(text.substr(start, at - start));
    at += separator->size();
    start = at;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Trimmed, then every leading "-", then every leading "•", then trimmed again.
std::string_view clean_piece(std::string_view piece) {
  piece = trim_view(piece);
  while (piece.starts_with("-")) piece.remove_prefix(1);
  constexpr std::string_view kBullet = "•";
  while (piece.starts_with(kBullet)) piece.remove_prefix(kBullet.size());
  return trim_view(piece);
}

// Takes the separator off the front of `rest`; false when there is none.
bool take_separator(std::string_view& rest) {
  for (const std::string_view separator : {"：", ":", "为"}) {
    if (rest.starts_with(separator)) {
      rest.remove_prefix(separator.size());
      return true;
    }
  }
  constexpr std::string_view kIs = "是";
  if (rest.starts_with(kIs) && !rest.starts_with("是什么")) {
    rest.remove_prefix(kIs.size());
    return true;
  }
  return false;
}

std::string_view strip_trailing_marks(std::string_view value) {
  value = trim_view(value);
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const std::string_view mark : kTrailingMarks) {
      if (value.ends_with(mark)) {
        value.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }
  return trim_view(value);
}

bool is_question(std::string_view value) {
  return starts_with_any(value, kQuestionStarts) || ends_with_any(value, kQuestionEnds);
}

bool is_placeholder(std::string_view value) {
  return value.empty() ||
         std::find(kPlaceholders.begin(), kPlaceholders.end(), value) != kPlaceholders.end();
}

// The pair a piece yields, if any.
std::optional<LabeledValue> read_piece(std::string_view piece,
                                       std::span<const std::string_view> labels) {
  for (const std::string_view label : labels) {
    if (!piece.starts_with(label)) continue;
    std::string_view rest = trim_view(piece.substr(label.size()));
    const bool separated = take_separator(rest);
    const std::string_view value = strip_trailing_marks(rest);
    // Without a separator the label may just start a question about it; the
    // next label gets its chance on the same piece.
    if (!separated && is_question(value)) continue;
    if (is_placeholder(value)) return std::nullopt;
    return LabeledValue{std::string(label), std::string(value)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<LabeledValue> parse_labeled_values(std::string_view text,
                                               std::span<const std::string_view> labels) {
  std::vector<LabeledValue> pairs;
  for (const std::string_view piece : split_pieces(text)) {
    const std::string_view cleaned = clean_piece(piece);
    if (cleaned.empty()) continue;
    if (auto pair = read_piece(cleaned, labels)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

}  // namespace ondrel
