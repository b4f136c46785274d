// Prints through the chromium that the set-up script installs.

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "support/server_fixture.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

TEST(RealBrowser, PrintsAChineseReportPage) {
  const std::string path_list = process_environment("PATH").value_or("");
  // Both programs are asserted before the server starts, so a machine that lacks one fails with a
  // hint at the set-up script and not with an export error.
  ASSERT_TRUE(find_executable("chromium", path_list)) << "scripts/setup.sh installs chromium";
  const auto pdftotext = find_executable("pdftotext", path_list);
  ASSERT_TRUE(pdftotext) << "scripts/setup.sh --test installs poppler-utils";

  // Gives the server a temporary folder of its own, so the later check for leftovers sees only
  // what this export wrote.
  test::TempFolder tmp("ondrel-pdf-real-");
  test::ServerSetup setup;
  setup.env = {{"TMPDIR", tmp.path().string()}};
  test::TestServer server(setup);
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>项目报告</title></head>"
      "<body><h1>项目报告</h1><p>第 02 步 · 共情用户：同学们在食堂排队太久。</p></body></html>";
  const auto reply = server.json("POST", "/api/export/pdf", {{"html", html}});
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 2000);
  ASSERT_TRUE(reply.body.starts_with("%PDF-"));
  EXPECT_TRUE(test::folder_names(tmp.path()).empty());

  test::TempFolder out("ondrel-pdf-text-");
  const fs::path pdf = out.path() / "report.pdf";
  test::write_file(pdf, reply.body);
  SpawnOptions options;
  // The final hyphen makes pdftotext write to standard output, which the pipe collects in
  // text->out. UTF-8 is requested so that the bytes can be compared with the literals below.
  options.argv = {pdftotext->string(), "-enc", "UTF-8", pdf.string(), "-"};
  options.out = Stdio::pipe;
  const auto text = run_process(options);
  ASSERT_TRUE(text.ok()) << text.error();
  // Reading the text back shows what the header check cannot: the Chinese characters survived the
  // printing and can be extracted again.
  EXPECT_NE(text->out.find("项目报告"), std::string::npos) << text->out;
  EXPECT_NE(text->out.find("同学们在食堂排队太久"), std::string::npos) << text->out;
}

}  // namespace
}  // namespace ondrel
