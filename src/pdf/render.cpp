/*
 * Prints an HTML string to PDF bytes by running a local browser on temporary files. One random
 * stem names the page, the PDF and the profile folder, which keeps simultaneous runs apart. Once
 * the page is written, each way out first tries to remove all three; failures come back as message
 * texts.
 */
#include "pdf/render.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/ids.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "pdf/browser.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kNoBrowser = "未找到 Microsoft Edge 或 Google Chrome，无法导出 PDF。";
constexpr std::string_view kHtmlWriteFailed = "写入临时 HTML 失败：{}";
constexpr std::string_view kBrowserStartFailed = "执行 PDF 渲染失败：{}";
constexpr std::string_view kBrowserFailed = "PDF 渲染失败：{}";
constexpr std::string_view kBrowserTimedOut = "渲染超时（{} 秒）";
constexpr std::string_view kPdfReadFailed = "读取生成的 PDF 失败：{}";
constexpr std::string_view kNotAPdf = "生成的 PDF 文件头校验失败。";

constexpr std::string_view kPdfMagic = "%PDF-";

// The browser's own profile folder, made fresh for one run: it finds no
// state of an earlier run and leaves none behind.
std::optional<std::string> make_private_folder(const std::filesystem::path& path) {
  // mkdir fails when the path already exists, so a folder left there by others is not reused; mode
  // 0700 keeps other users out.
  if (::mkdir(path.c_str(), 0700) != 0) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace

std::string with_base_element(std::string_view html, std::string_view base_url) {
  constexpr std::string_view kHead = "<head>";
  const auto head = html.find(kHead);
  // A page with its own base element keeps it. Only the exact text "<head>" is found, so a page
  // with "<head lang=...>" comes back unchanged.
  if (html.find("<base ") != std::string_view::npos || head == std::string_view::npos) {
    return std::string(html);
  }
  const std::size_t after = head + kHead.size();
  std::string out(html.substr(0, after));
  // The page is opened from a file, so without this its relative links would point into the
  // temporary folder.
  out += fill_template("<base href=\"{}\">", {base_url});
  out += html.substr(after);
  return out;
}

Result<std::string> render_pdf_blocking(std::string_view html, std::string_view base_url,
                                        std::chrono::seconds limit) {
  const std::string stem = "ondrel-pdf-" + Uuid::random_v4().simple();
  const std::filesystem::path folder = temporary_folder();
  PrintJob job;
  job.html = folder / (stem + ".html");
  job.pdf = folder / (stem + ".pdf");
  job.profile = folder / (stem + "-profile");

  // Looked up before anything is written, so a missing browser leaves no files behind.
  auto browser = find_browser();
  if (!browser) return Fail{std::string(kNoBrowser)};
  job.browser = std::move(*browser);

  if (auto error = write_new_private_file(job.html, with_base_element(html, base_url))) {
    return Fail{fill_template(kHtmlWriteFailed, {*error})};
  }
  // Both branches replace this value. A failed profile folder is stored here instead of returned,
  // so that the cleanup below still runs.
  Result<ChildProcess::Output> run = Fail{""};
  if (auto error = make_private_folder(job.profile)) {
    run = Fail{std::move(*error)};
  } else {
    SpawnOptions options;
    options.argv = print_to_pdf_argv(job, ::geteuid() == 0);
    options.in = Stdio::null;
    options.out = Stdio::pipe;
    options.err = Stdio::pipe;
    run = run_process_within(options, {}, limit);
  }
  remove_quietly(job.html);
  remove_quietly(job.profile);

  if (!run) {
    remove_quietly(job.pdf);
    return Fail{fill_template(kBrowserStartFailed, {run.error()})};
  }
  if (run->timed_out || !run->status.success()) {
    // A browser that was stopped or failed may have left a partial PDF.
    remove_quietly(job.pdf);
    const std::string reason =
        run->timed_out ? fill_template(kBrowserTimedOut, {std::to_string(limit.count())})
                       : trim(replace_invalid_utf8(run->err));
    return Fail{fill_template(kBrowserFailed, {reason})};
  }
  auto pdf = read_file_reporting(job.pdf);
  remove_quietly(job.pdf);
  if (!pdf) return Fail{fill_template(kPdfReadFailed, {pdf.error()})};
  // A successful exit does not prove that the file is a PDF, so its first bytes are checked too.
  if (!pdf->starts_with(kPdfMagic)) return Fail{std::string(kNotAPdf)};
  return std::move(*pdf);
}

}  // namespace ondrel
