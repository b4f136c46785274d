#pragma once

// The locally installed browser that prints HTML to PDF, and its command line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// The first of: Edge's and Chrome's per-user installations below
// `local_app_data` (only when it is an absolute path in UTF-8), then chromium,
// google-chrome and microsoft-edge in the absolute entries of `path_list`.
std::optional<std::filesystem::path> find_browser(const std::optional<std::string>& local_app_data,
                                                  std::string_view path_list);

// The same with LOCALAPPDATA and PATH read from the server's environment.
std::optional<std::filesystem::path> find_browser();

struct PrintJob {
  std::filesystem::path browser;
  std::filesystem::path html;     // the page, an absolute path
  std::filesystem::path pdf;      // where the browser writes the PDF
  std::filesystem::path profile;  // a fresh, empty folder of its own
};

// The browser's argument vector: headless printing without header and
// footer, the sandbox off only for root (which it refuses otherwise), its own
// profile, no first-run work and no traffic of its own, the page last.
std::vector<std::string> print_to_pdf_argv(const PrintJob& job, bool running_as_root);

// "file://" and the absolute path, with every byte that a URL does not carry
// literally percent-encoded.
std::string file_url(const std::filesystem::path& absolute_path);

}  // namespace ondrel
