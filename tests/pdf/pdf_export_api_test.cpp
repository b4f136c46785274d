/*
 * Sends PDF export requests to a test server that finds a fake browser on its PATH, and checks the
 * reply, the recorded browser run, the saved copy and the clean-up. The fake's mode and the file
 * it records to travel through environment variables, so they are fixed when a server is set up.
 * The last test calls render_pdf_blocking in the test process instead, because it passes its own
 * time limit.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "base/text.hpp"
#include "pdf/render.hpp"
#include "support/fake_programs.hpp"
#include "support/process_watch.hpp"
#include "support/scoped_env.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestServer;

constexpr std::string_view kNoBrowser = "未找到 Microsoft Edge 或 Google Chrome，无法导出 PDF。";

class PdfExport : public ::testing::Test {
 protected:
  // The server's temporary folder: what the export leaves there is seen here.
  TempFolder tmp_{"ondrel-pdf-tmp-"};
  // Kept apart from tmp_, because the tests demand that tmp_ ends up empty and the record file
  // would spoil that. It must be declared before record_, whose initial value is built from its
  // path.
  TempFolder scratch_{"ondrel-pdf-scratch-"};
  fs::path record_ = scratch_.path() / "browser.jsonl";

  // PATH names only the folder of the fake, so a browser installed on the machine cannot be picked
  // from it. The mode belongs to the setup, so a test that needs another mode starts another
  // server.
  test::ServerSetup with_fake_browser(const std::string& mode) const {
    test::ServerSetup setup;
    setup.env = {{"TMPDIR", tmp_.path().string()},
                 {"PATH", test::fake_browser_dir().string()},
                 {"FAKE_BROWSER_MODE", mode},
                 {"FAKE_BROWSER_RECORD", record_.string()}};
    return setup;
  }
};

TEST_F(PdfExport, PrintsThroughTheBrowserAndKeepsACopy) {
  TestServer server(with_fake_browser("pdf"));
  const std::string html = "  \n<html><head><title>报告</title></head><body>共情</body></html>";
  const auto reply = server.json(
      "POST", "/api/export/pdf",
      {{"html", html}, {"filename", " 报告 1 "}, {"workshopId", "ws-01/../x"}, {"format", "A4"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(*reply.header("Content-Type"), "application/pdf");
  EXPECT_EQ(*reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(*reply.header("Content-Disposition"),
            "attachment; filename=\"ondrel-export.pdf\"; "
            "filename*=UTF-8''%E6%8A%A5%E5%91%8A%201%2Epdf");
  // The page as written, leading blanks kept, with the base element added.
  const std::string page =
      "  \n<html><head><base href=\"http://127.0.0.1:" + std::to_string(server.port()) +
      "/\"><title>报告</title></head><body>共情</body></html>";
  // In this mode the reply is a PDF header followed by the page the browser was given, so one
  // comparison covers the whole way from the request through the page file to the response.
  EXPECT_EQ(reply.body, "%PDF-1.7 " + page);

  const auto runs = test::recorded_lines(record_);
  ASSERT_EQ(runs.size(), 1u);
  const Json& run = runs[0];
  EXPECT_EQ(run["page"], page);
  const std::string at = tmp_.path().string() + "/ondrel-pdf-";
  // The recorded arguments leave out the program name, so the PDF flag is at 3, not at 4 as in
  // print_to_pdf_argv.
  const std::string pdf_flag = run["argv"][3].get<std::string>();
  std::smatch hex;
  // The 32 hex digits differ from run to run. They are captured here and used again below, which
  // proves that page, PDF and profile share one number.
  ASSERT_TRUE(
      std::regex_match(pdf_flag, hex, std::regex("--print-to-pdf=" + at + "([0-9a-f]{32})\\.pdf")))
      << pdf_flag;
  Json argv = {"--headless",
               "--disable-gpu",
               "--no-pdf-header-footer",
               pdf_flag,
               "--user-data-dir=" + at + hex[1].str() + "-profile",
               "--no-first-run",
               "--disable-background-networking",
               "file://" + at + hex[1].str() + ".html"};
  // Running as root adds --no-sandbox right after the PDF flag, so the expectation depends on the
  // user who runs the tests.
  if (::geteuid() == 0) argv.insert(argv.begin() + 4, "--no-sandbox");
  EXPECT_EQ(run["argv"], argv);
  EXPECT_EQ(run["profile_empty"], true);
  EXPECT_EQ(run["stdin"], "/dev/null");
  EXPECT_EQ(run["own_session"], true);

  EXPECT_TRUE(test::folder_names(tmp_.path()).empty());  // page, PDF and profile are gone
  // The id ws-01/../x loses its slashes and dots and becomes ws-01x, a single folder below output.
  // The file name is trimmed and gets its ending: 报告 1.pdf.
  EXPECT_EQ(test::read_file(server.dir() / "output" / "ws-01x" / "报告 1.pdf"), reply.body);
}

TEST_F(PdfExport, BrowserFailuresAreReportedAndLeaveNothingBehind) {
  struct Case {
    std::string mode;
    std::string error;
  } cases[] = {
      {"fail", "PDF 渲染失败：渲染出错\uFFFD"},  // its standard error, trimmed
      {"html", "生成的 PDF 文件头校验失败。"},
      {"short", "生成的 PDF 文件头校验失败。"},
      {"none", "读取生成的 PDF 失败：No such file or directory (os error 2)"},
  };
  // The mode is part of the server's environment, so each case needs a server of its own; tmp_ and
  // record_ are shared by all of them.
  for (const auto& c : cases) {
    TestServer server(with_fake_browser(c.mode));
    const auto reply =
        server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}, {"workshopId", "ws"}});
    EXPECT_EQ(reply.status, 500) << c.mode;
    EXPECT_EQ(reply.json(), Json({{"error", c.error}})) << c.mode;
    EXPECT_TRUE(test::folder_names(tmp_.path()).empty()) << c.mode;
    // The copy is made only from a PDF that passed the checks, so not even the workshop's folder
    // may appear.
    EXPECT_FALSE(fs::exists(server.dir() / "output" / "ws")) << c.mode;
  }
  // One line for each case shows that the browser did start every time, so the errors come from
  // what it did and not from a failed start.
  EXPECT_EQ(test::recorded_lines(record_).size(), std::size(cases));
}

TEST_F(PdfExport, MissingOrUnstartableBrowser) {
  TempFolder empty("ondrel-pdf-nobrowser-");
  auto setup = with_fake_browser("pdf");
  setup.env["PATH"] = empty.path().string();
  {
    TestServer server(setup);
    const auto reply = server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json(), Json({{"error", kNoBrowser}}));
    EXPECT_TRUE(test::folder_names(tmp_.path()).empty());
  }
  // Below LOCALAPPDATA a regular file is taken for the browser, and one that
  // cannot run fails the start; the fake on PATH is not reached.
  const fs::path edge = empty.path() / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  fs::create_directories(edge.parent_path());
  // No execute permission is added after the write, so the start fails with error 13 instead of
  // running the script.
  test::write_file(edge, "#!/bin/sh\n");
  setup.env["PATH"] = test::fake_browser_dir().string();
  setup.env["LOCALAPPDATA"] = empty.path().string();
  TestServer server(setup);
  const auto reply = server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), Json({{"error", "执行 PDF 渲染失败：Permission denied (os error 13)"}}));
  EXPECT_TRUE(test::folder_names(tmp_.path()).empty());
  EXPECT_TRUE(test::recorded_lines(record_).empty());
}

TEST_F(PdfExport, RefusesMissingOrBlankHtml) {
  TestServer server(with_fake_browser("pdf"));
  // Covers a missing key, a number, text made only of blanks (the ideographic space among them)
  // and a body that is an array. All four get the same answer.
  for (const Json& body : {Json::object(), Json{{"html", 5}}, Json{{"html", " \n\u3000\t"}},
                           Json::array({"<p>x</p>"})}) {
    const auto reply = server.json("POST", "/api/export/pdf", body);
    EXPECT_EQ(reply.status, 400) << body.dump();
    EXPECT_EQ(reply.json(), Json({{"error", "缺少要导出的 HTML 内容"}})) << body.dump();
  }
  // The refusal comes before a browser is started, so nothing was recorded.
  EXPECT_TRUE(test::recorded_lines(record_).empty());
}

TEST_F(PdfExport, CopyNeedsAWorkshopIdThatKeepsACharacter) {
  TestServer server(with_fake_browser("pdf"));
  // The first two ids have no character that is kept, and 7 is no string. That costs only the
  // copy: the PDF is still delivered with status 200.
  for (const Json& id : {Json("报告组"), Json("../"), Json(7)}) {
    const auto reply =
        server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}, {"workshopId", id}});
    EXPECT_EQ(reply.status, 200) << id.dump();
  }
  EXPECT_EQ(test::folder_names(server.dir() / "output"), std::vector<std::string>{});
}

TEST_F(PdfExport, ABrowserPastTheLimitIsKilledWithItsHelpers) {
  // No server is involved here, so the variables that with_fake_browser would hand over are set in
  // the test's own environment. LOCALAPPDATA is unset because a browser found below it would come
  // before the one on PATH.
  test::ScopedEnv env;
  env.set("TMPDIR", tmp_.path().string())
      .set("PATH", test::fake_browser_dir().string())
      .set("LOCALAPPDATA", std::nullopt)
      .set("FAKE_BROWSER_MODE", "hang")
      .set("FAKE_BROWSER_RECORD", record_.string());
  const auto pdf = render_pdf_blocking("<p>x</p>", "http://127.0.0.1:1/", std::chrono::seconds(3));
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), "PDF 渲染失败：渲染超时（3 秒）");
  const auto lines = test::recorded_lines(record_);
  // Must stop the test on failure, since lines[1] is read next. That second line holds the process
  // ids of the fake and of its helper.
  ASSERT_EQ(lines.size(), 2u);
  for (const char* who : {"pid", "helper"}) {
    const auto pid = as_non_negative_integer(find_key(lines[1], who));
    ASSERT_TRUE(pid.has_value()) << who;
    // The wait allows for processes that take a moment to disappear after the call has returned.
    // Checking the helper too shows that more than the direct child was ended.
    EXPECT_TRUE(test::wait_until_ended(static_cast<pid_t>(*pid), std::chrono::seconds(10))) << who;
  }
  EXPECT_TRUE(test::folder_names(tmp_.path()).empty());
}

}  // namespace
}  // namespace ondrel
