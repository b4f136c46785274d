#include "pdf/handlers.hpp"

#include <fstream>

#include "base/text.hpp"
#include "pdf/export_name.hpp"
#include "pdf/render.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kMissingHtml = "缺少要导出的 HTML 内容";

// The printed page may load from this server and from data URLs only, never
// from the local file system; its inline styles and scripts still run. The
// sandbox gives it an origin of its own, as a local page had: what it sends
// to this server is refused as foreign, except reads whose answers it cannot
// see. Without allow-modals, alert, confirm, prompt, print and the leave-page
// question do nothing, so no dialog stalls the print.
constexpr std::string_view kPrintPagePolicy =
    "sandbox allow-scripts; default-src 'self' data: 'unsafe-inline' 'unsafe-eval'";

// Keeps a copy beside the workshop's snapshot; the download does not depend
// on it, so its failures are not reported.
void keep_copy(const std::filesystem::path& output_dir, const std::string* workshop_id,
               const std::string& export_name, const std::string& pdf) {
  if (workshop_id == nullptr) return;
  const std::string folder_name = filter_id(*workshop_id);
  if (folder_name.empty()) return;
  const auto folder = output_dir / folder_name;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream out(folder / export_name, std::ios::binary | std::ios::trunc);
  out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
}

}  // namespace

Reply export_pdf_handler(const AppState& state, const Json& body) {
  const std::string html = text_or(find_key(body, "html"));
  if (is_blank(html)) return api_error(400, kMissingHtml);
  const std::string export_name = export_file_name(find_key(body, "filename"));
  const std::string* workshop_id = as_text(find_key(body, "workshopId"));
  const std::string base_url =
      fill_template("http://127.0.0.1:{}/", {std::to_string(state.config.port)});

  auto pdf = render_pdf_blocking(*state.pdf_renders, html, base_url);
  if (!pdf) return api_error_owned(500, pdf.error());

  keep_copy(state.config.output_dir, workshop_id, export_name, *pdf);
  return Reply{200,
               {{"Content-Type", "application/pdf"},
                {"Cache-Control", "no-store"},
                {"Content-Disposition", export_content_disposition(export_name)}},
               std::move(*pdf)};
}

Reply print_page_handler(const AppState& state, std::string_view token) {
  auto page = state.pdf_renders->pages.take(token);
  if (!page) return empty_reply(404);
  return Reply{200,
               {{"Content-Type", "text/html; charset=utf-8"},
                {"Cache-Control", "no-store"},
                {"Content-Security-Policy", std::string(kPrintPagePolicy)}},
               std::move(*page)};
}

}  // namespace ondrel
