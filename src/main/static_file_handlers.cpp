#include "main/handlers.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/file_io.hpp"
#include "base/text.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kNotBuilt = "Not Found (请先运行 npm run build)";

constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kContentTypes{{
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", kHtmlType},
    {"json", "application/json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"wav", "audio/wav"},
}};

// By the extension of the last path segment, letters compared in lower case.
std::string_view content_type_for(std::string_view relative_path) {
  const std::size_t slash = relative_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  const std::string extension = ascii_lower(file_extension(name));
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return type;
  }
  return kOctetStream;
}

// Paths that could leave the folder they are joined to, or that would on the
// platform the front end was first served from (a root, a share, a drive).
bool is_refused(std::string_view relative_path) {
  if (relative_path.find("..") != std::string_view::npos) return true;
  if (relative_path.starts_with('\\')) return true;
  const std::size_t separator = relative_path.find_first_of("/\\");
  return relative_path.substr(0, separator).find(':') != std::string_view::npos;
}

Reply file_reply(std::string_view content_type, std::string bytes) {
  return Reply{200, {{"Content-Type", std::string(content_type)}}, std::move(bytes)};
}

}  // namespace

Reply static_fallback_handler(const AppState& state, std::string_view raw_path) {
  std::string_view relative_path = raw_path;
  if (raw_path == "/") {
    relative_path = "index.html";
  } else {
    while (relative_path.starts_with('/')) relative_path.remove_prefix(1);
  }
  if (is_refused(relative_path)) return empty_reply(400);

  for (const char* folder : {"dist", "public"}) {
    if (auto bytes = read_regular_file(state.config.base_dir / folder / relative_path)) {
      return file_reply(content_type_for(relative_path), std::move(*bytes));
    }
  }
  // Deep links of the single-page front end are answered with its index.
  if (auto index = read_regular_file(state.config.base_dir / "dist" / "index.html")) {
    return file_reply(kHtmlType, std::move(*index));
  }
  return text_reply(404, std::string(kNotBuilt));
}

}  // namespace ondrel
