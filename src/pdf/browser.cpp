/*
 * Finds a locally installed browser and builds the command line that makes it print a page to PDF.
 * find_browser tries the per-user installations before the programs in PATH; its result goes into
 * a PrintJob, from which print_to_pdf_argv makes the arguments, with file_url for the page.
 */
#include "pdf/browser.hpp"

#include "base/file_io.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace ondrel {
namespace {

// Below LOCALAPPDATA, in this order.
const std::vector<std::vector<std::string_view>> kPerUserInstallations = {
    {"Microsoft", "Edge", "Application", "msedge.exe"},
    {"Google", "Chrome", "Application", "chrome.exe"},
};

// Looked for in PATH, in this order.
constexpr std::string_view kBrowserPrograms[] = {"chromium", "google-chrome", "microsoft-edge"};

}  // namespace

std::optional<std::filesystem::path> find_browser(const std::optional<std::string>& local_app_data,
                                                  std::string_view path_list) {
  if (local_app_data && is_valid_utf8(*local_app_data) &&
      std::filesystem::path(*local_app_data).is_absolute()) {
    for (const auto& parts : kPerUserInstallations) {
      // Built anew for each candidate, because /= extends the path in place.
      std::filesystem::path candidate(*local_app_data);
      for (const auto part : parts) candidate /= part;
      if (names_regular_file(candidate)) return candidate;
    }
  }
  // Program order outranks PATH order: chromium in the last folder wins over google-chrome in the
  // first.
  for (const auto program : kBrowserPrograms) {
    if (auto found = find_executable(program, path_list)) return found;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_browser() {
  return find_browser(process_environment("LOCALAPPDATA"),
                      process_environment("PATH").value_or(""));
}

std::vector<std::string> print_to_pdf_argv(const PrintJob& job, bool running_as_root) {
  std::vector<std::string> argv = {job.browser.string(), "--headless", "--disable-gpu",
                                   "--no-pdf-header-footer", "--print-to-pdf=" + job.pdf.string()};
  if (running_as_root) argv.emplace_back("--no-sandbox");
  argv.push_back("--user-data-dir=" + job.profile.string());
  argv.emplace_back("--no-first-run");
  argv.emplace_back("--disable-background-networking");
  argv.push_back(file_url(job.html));
  return argv;
}

std::string file_url(const std::filesystem::path& absolute_path) {
  return "file://" + percent_encode(absolute_path.native(), "/-._~");
}

}  // namespace ondrel
