#include "pdf/render.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/ids.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "pdf/browser.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kNoBrowser = "未找到 Microsoft Edge 或 Google Chrome，无法导出 PDF。";
constexpr std::string_view kBrowserStartFailed = "执行 PDF 渲染失败：{}";
constexpr std::string_view kBrowserFailed = "PDF 渲染失败：{}";
constexpr std::string_view kBrowserTimedOut = "渲染超时（{} 秒）";
constexpr std::string_view kPdfReadFailed = "读取生成的 PDF 失败：{}";
constexpr std::string_view kNotAPdf = "生成的 PDF 文件头校验失败。";

constexpr std::string_view kPdfMagic = "%PDF-";

// Below the base URL: the route where the browser fetches its page by token.
constexpr std::string_view kPrintPagePath = "api/export/pdf/page/";

// One run of the browser once a slot is free, in its own place, which is gone
// afterwards however the run ended; the page is on offer to it for just as
// long. A deadline that passes while waiting for the slot is a time-out too.
Result<ChildProcess::Output> run_browser(PrintJob& job, PdfRenders& renders, std::string page,
                                         std::string_view base_url,
                                         std::chrono::steady_clock::time_point deadline) {
  const auto slot = renders.slots.wait_until(deadline);
  if (!slot) {
    ChildProcess::Output waited;
    waited.timed_out = true;
    return waited;
  }
  auto place = make_browser_place(temporary_folder());
  if (!place) return Fail{place.error()};
  job.place = std::move(*place);
  const PrintPages::Offer offer = renders.pages.offer(std::move(page));
  job.page_url = std::string(base_url) + std::string(kPrintPagePath) + offer.token();

  SpawnOptions options;
  options.argv = print_to_pdf_argv(job, ::geteuid() == 0);
  options.extra_env = browser_environment(job.place);
  options.in = Stdio::null;
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto run = run_process_within(options, {}, std::max(left, std::chrono::milliseconds(0)));
  remove_quietly(job.place);
  return run;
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

Result<std::string> render_pdf_blocking(PdfRenders& renders, std::string_view html,
                                        std::string_view base_url, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  PrintJob job;
  job.pdf = temporary_folder() / ("ondrel-pdf-" + Uuid::random_v4().simple() + ".pdf");

  auto browser = find_browser();
  if (!browser) return Fail{std::string(kNoBrowser)};
  job.browser = std::move(*browser);

  auto run = run_browser(job, renders, with_base_element(html, base_url), base_url, deadline);
  if (!run) {
    remove_quietly(job.pdf);
    return Fail{fill_template(kBrowserStartFailed, {run.error()})};
  }
  if (run->timed_out || !run->status.success()) {
    remove_quietly(job.pdf);
    const std::string reason =
        run->timed_out ? fill_template(kBrowserTimedOut, {std::to_string(limit.count())})
                       : trim(replace_invalid_utf8(run->err));
    return Fail{fill_template(kBrowserFailed, {reason})};
  }
  auto pdf = read_file_reporting(job.pdf);
  remove_quietly(job.pdf);
  if (!pdf) return Fail{fill_template(kPdfReadFailed, {pdf.error()})};
  if (!pdf->starts_with(kPdfMagic)) return Fail{std::string(kNotAPdf)};
  return std::move(*pdf);
}

}  // namespace ondrel
