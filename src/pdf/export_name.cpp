#include "pdf/export_name.hpp"

#include "base/text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kUnsafeInFileNames = "/\\:*?\"<>|";

// A control character left in the name could cut it short (NUL) or end a
// header line; none may reach the file system.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string export_file_name(const Json* filename) {
  const std::string* given = as_text(filename);
  std::string name = trim(given ? *given : kDefaultExportName);
  for (char& c : name) {
    if (kUnsafeInFileNames.find(c) != std::string_view::npos || is_control(c)) c = '_';
  }
  if (name.empty()) return std::string(kDefaultExportName);
  if (!ascii_lower(name).ends_with(".pdf")) name += ".pdf";
  return name;
}

std::string export_content_disposition(std::string_view export_name) {
  return fill_template("attachment; filename=\"{}\"; filename*=UTF-8''{}",
                       {kDefaultExportName, percent_encode(export_name)});
}

}  // namespace ondrel
