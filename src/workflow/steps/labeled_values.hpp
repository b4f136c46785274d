#pragma once

// The local reader of labelled values: "目标用户：护士" in what the group typed
// or said, for when no language model extracts the fields.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct LabeledValue {
  std::string label;
  std::string value;

  bool operator==(const LabeledValue&) const = default;
};

// The (label, value) pairs named in `text`, in the order of the text. The text
// splits into pieces at line feeds and at ASCII and full-width commas and
// semicolons; a piece yields the first label in list order that it begins
// with, once any leading "-" and then "•" are dropped, followed by "：", ":",
// "为", "是" or nothing, and a value that is neither a placeholder nor, without
// a separator, a question. Trailing "！" and "。" leave the value.
std::vector<LabeledValue> parse_labeled_values(std::string_view text,
                                               std::span<const std::string_view> labels);

}  // namespace ondrel
