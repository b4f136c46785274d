#include "pdf/browser.hpp"

#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>

#include "base/file_io.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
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

// mkdtemp's template for a browser's place.
constexpr std::string_view kPlaceName = "ondrel-pdf-XXXXXX";
// The place's own folders.
constexpr std::string_view kProfile = "profile";
constexpr std::string_view kHome = "home";
constexpr std::string_view kTemporary = "tmp";
constexpr std::string_view kRuntime = "run";
// What the browser binds below its temporary folder, and what a socket
// address holds: a longer path makes it fail at start.
constexpr std::string_view kBrowserSocket = "/org.chromium.Chromium.XXXXXX/SingletonSocket";
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;
constexpr std::string_view kShortTemporaryFolder = "/tmp";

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

Result<std::filesystem::path> make_browser_place(const std::filesystem::path& temporary_folder) {
  const auto socket_below = [](const std::filesystem::path& folder) {
    return (folder / kPlaceName / kTemporary).native().size() + kBrowserSocket.size();
  };
  const std::filesystem::path parent = socket_below(temporary_folder) <= kSocketPathLimit
                                           ? temporary_folder
                                           : std::filesystem::path(kShortTemporaryFolder);
  // mkdtemp makes it ours alone (0700) under a name no one else holds.
  std::string name = (parent / kPlaceName).native();
  if (::mkdtemp(name.data()) == nullptr) return Fail{os_error_text(errno)};
  const std::filesystem::path place(name);
  for (const auto folder : {kProfile, kHome, kTemporary, kRuntime}) {
    if (::mkdir((place / folder).c_str(), 0700) != 0) {
      const int error_number = errno;
      remove_quietly(place);
      return Fail{os_error_text(error_number)};
    }
  }
  return place;
}

std::vector<std::string> print_to_pdf_argv(const PrintJob& job, bool running_as_root) {
  std::vector<std::string> argv = {job.browser.string(), "--headless", "--disable-gpu",
                                   "--no-pdf-header-footer", "--print-to-pdf=" + job.pdf.string()};
  if (running_as_root) argv.emplace_back("--no-sandbox");
  argv.push_back("--user-data-dir=" + (job.place / kProfile).string());
  argv.emplace_back("--no-first-run");
  argv.emplace_back("--disable-background-networking");
  argv.push_back(job.page_url);
  return argv;
}

std::vector<std::pair<std::string, std::string>> browser_environment(
    const std::filesystem::path& place) {
  const std::filesystem::path home = place / kHome;
  return {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_DATA_HOME", (home / ".local" / "share").string()},
      {"XDG_STATE_HOME", (home / ".local" / "state").string()},
      {"XDG_RUNTIME_DIR", (place / kRuntime).string()},
      {"TMPDIR", (place / kTemporary).string()},
  };
}

}  // namespace ondrel
