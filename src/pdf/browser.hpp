#pragma once

// The locally installed browser that prints HTML to PDF: where it is, the
// private place each run of it gets, and its command line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace ondrel {

// The first of: Edge's and Chrome's per-user installations below
// `local_app_data` (only when it is an absolute path in UTF-8), then chromium,
// google-chrome and microsoft-edge in the absolute entries of `path_list`.
std::optional<std::filesystem::path> find_browser(const std::optional<std::string>& local_app_data,
                                                  std::string_view path_list);

// The same with LOCALAPPDATA and PATH read from the server's environment.
std::optional<std::filesystem::path> find_browser();

// A fresh folder, ours alone, for one run of the browser: its profile, its
// home and its temporary folder, all removed with it. It lies in
// `temporary_folder` unless the browser's socket below it would not fit in a
// socket address; then in /tmp. The error is the system's text.
Result<std::filesystem::path> make_browser_place(const std::filesystem::path& temporary_folder);

struct PrintJob {
  std::filesystem::path browser;
  std::string page_url;         // where the browser fetches the page
  std::filesystem::path pdf;    // where the browser writes the PDF
  std::filesystem::path place;  // from make_browser_place
};

// The browser's argument vector: headless printing without header and
// footer, the sandbox off only for root (which it refuses otherwise), its
// profile in its place, no first-run work and no traffic of its own, the
// page last.
std::vector<std::string> print_to_pdf_argv(const PrintJob& job, bool running_as_root);

// The browser's environment besides the server's: its home, its per-user
// folders and its temporary folder all inside its place, so that it writes
// nothing elsewhere.
std::vector<std::pair<std::string, std::string>> browser_environment(
    const std::filesystem::path& place);

}  // namespace ondrel
