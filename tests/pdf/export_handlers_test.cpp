#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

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
  // The server's temporary folder and home: what the export leaves there is
  // seen here.
  TempFolder tmp_{"ondrel-pdf-tmp-"};
  TempFolder home_{"ondrel-pdf-home-"};
  TempFolder scratch_{"ondrel-pdf-scratch-"};
  fs::path record_ = scratch_.path() / "browser.jsonl";

  test::ServerSetup with_fake_browser(const std::string& mode) const {
    test::ServerSetup setup;
    setup.env = {{"TMPDIR", tmp_.path().string()},
                 {"HOME", home_.path().string()},
                 {"PATH", test::fake_browser_dir().string()},
                 {"FAKE_BROWSER_MODE", mode},
                 {"FAKE_BROWSER_RECORD", record_.string()}};
    return setup;
  }

  // The browser's folders, all inside its private place, which is gone.
  static void expect_run_in_a_place_now_gone(const Json& run) {
    const fs::path home = run["env"]["HOME"].get<std::string>();
    const fs::path place = home.parent_path();
    EXPECT_EQ(place.filename().string().rfind("ondrel-pdf-", 0), 0u) << place;
    for (const auto& [name, value] : run["env"].items()) {
      EXPECT_TRUE(value.get<std::string>().starts_with(place.string() + "/"))
          << name << " " << value;
    }
    EXPECT_FALSE(fs::exists(place)) << place;
  }

  void expect_nothing_left() const {
    EXPECT_TRUE(test::folder_names(tmp_.path()).empty());
    EXPECT_TRUE(test::folder_names(home_.path()).empty());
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
  // The page as sent, leading blanks kept, with the base element added.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string page = "  \n<html><head><base href=\"" + origin +
                           "/\"><title>报告</title></head><body>共情</body></html>";
  EXPECT_EQ(reply.body, "%PDF-1.7 " + page);

  const auto runs = test::recorded_lines(record_);
  ASSERT_EQ(runs.size(), 1u);
  const Json& run = runs[0];
  // The page comes from this server once, to its own token only, and may
  // load nothing but this server and data URLs.
  EXPECT_EQ(run["wrong_token"], 404);
  EXPECT_EQ(run["status"], 200);
  EXPECT_EQ(run["page"], page);
  EXPECT_EQ(run["again"], 404);
  EXPECT_EQ(run["policy"],
            "sandbox allow-scripts; default-src 'self' data: 'unsafe-inline' 'unsafe-eval'");

  const std::string pdf_flag = run["argv"][3].get<std::string>();
  EXPECT_TRUE(std::regex_match(pdf_flag, std::regex("--print-to-pdf=" + tmp_.path().string() +
                                                    "/ondrel-pdf-[0-9a-f]{32}\\.pdf")))
      << pdf_flag;
  const std::string page_url = run["argv"].back().get<std::string>();
  EXPECT_TRUE(std::regex_match(page_url, std::regex(origin + "/api/export/pdf/page/[0-9a-f]{32}")))
      << page_url;
  const fs::path place = fs::path(run["env"]["HOME"].get<std::string>()).parent_path();
  Json argv = {"--headless",
               "--disable-gpu",
               "--no-pdf-header-footer",
               pdf_flag,
               "--user-data-dir=" + (place / "profile").string(),
               "--no-first-run",
               "--disable-background-networking",
               page_url};
  if (::geteuid() == 0) argv.insert(argv.begin() + 4, "--no-sandbox");
  EXPECT_EQ(run["argv"], argv);
  EXPECT_EQ(run["profile_empty"], true);
  EXPECT_EQ(run["stdin"], "/dev/null");
  EXPECT_EQ(run["own_session"], true);
  expect_run_in_a_place_now_gone(run);

  expect_nothing_left();
  EXPECT_EQ(server.request("GET", page_url.substr(origin.size())).status, 404);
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
  for (const auto& c : cases) {
    TestServer server(with_fake_browser(c.mode));
    const auto reply =
        server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}, {"workshopId", "ws"}});
    EXPECT_EQ(reply.status, 500) << c.mode;
    EXPECT_EQ(reply.json(), Json({{"error", c.error}})) << c.mode;
    expect_nothing_left();
    EXPECT_FALSE(fs::exists(server.dir() / "output" / "ws")) << c.mode;
  }
  const auto runs = test::recorded_lines(record_);
  EXPECT_EQ(runs.size(), std::size(cases));
  for (const Json& run : runs) expect_run_in_a_place_now_gone(run);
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
    expect_nothing_left();
  }
  // Below LOCALAPPDATA a regular file is taken for the browser, and one that
  // cannot run fails the start; the fake on PATH is not reached.
  const fs::path edge = empty.path() / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  fs::create_directories(edge.parent_path());
  test::write_file(edge, "#!/bin/sh\n");
  setup.env["PATH"] = test::fake_browser_dir().string();
  setup.env["LOCALAPPDATA"] = empty.path().string();
  TestServer server(setup);
  const auto reply = server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), Json({{"error", "执行 PDF 渲染失败：Permission denied (os error 13)"}}));
  expect_nothing_left();
  EXPECT_TRUE(test::recorded_lines(record_).empty());
}

TEST_F(PdfExport, RefusesMissingOrBlankHtml) {
  TestServer server(with_fake_browser("pdf"));
  for (const Json& body : {Json::object(), Json{{"html", 5}}, Json{{"html", " \n\u3000\t"}},
                           Json::array({"<p>x</p>"})}) {
    const auto reply = server.json("POST", "/api/export/pdf", body);
    EXPECT_EQ(reply.status, 400) << body.dump();
    EXPECT_EQ(reply.json(), Json({{"error", "缺少要导出的 HTML 内容"}})) << body.dump();
  }
  EXPECT_TRUE(test::recorded_lines(record_).empty());
}

TEST_F(PdfExport, CopyNeedsAWorkshopIdThatKeepsACharacter) {
  TestServer server(with_fake_browser("pdf"));
  for (const Json& id : {Json("报告组"), Json("../"), Json(7)}) {
    const auto reply =
        server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}, {"workshopId", id}});
    EXPECT_EQ(reply.status, 200) << id.dump();
  }
  EXPECT_EQ(test::folder_names(server.dir() / "output"), std::vector<std::string>{});
}

TEST_F(PdfExport, ABurstWaitsItsTurnAndEverySucceeds) {
  TestServer server(with_fake_browser("slow"));
  constexpr std::size_t kBurst = 2 * kRendersAtOnce + 1;
  std::vector<int> statuses(kBurst);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kBurst; ++i) {
    clients.emplace_back([&, i] {
      statuses[i] = server.json("POST", "/api/export/pdf", {{"html", "<p>x</p>"}}).status;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<int>(kBurst, 200));
  const auto runs = test::recorded_lines(record_);
  ASSERT_EQ(runs.size(), kBurst);
  std::uint64_t most_at_once = 0;
  for (const Json& run : runs)
    most_at_once = std::max(most_at_once, run["running"].get<std::uint64_t>());
  EXPECT_LE(most_at_once, kRendersAtOnce);
  expect_nothing_left();
}

class PdfRenderInProcess : public PdfExport {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", tmp_.path().string())
        .set("HOME", home_.path().string())
        .set("PATH", test::fake_browser_dir().string())
        .set("LOCALAPPDATA", std::nullopt)
        .set("FAKE_BROWSER_MODE", "hang")
        .set("FAKE_BROWSER_RECORD", record_.string());
  }
  test::ScopedEnv env_;
};

TEST_F(PdfRenderInProcess, ABrowserPastTheLimitIsKilledWithItsHelpersAndLeavesNothing) {
  PdfRenders renders;
  const auto pdf =
      render_pdf_blocking(renders, "<p>x</p>", "http://127.0.0.1:1/", std::chrono::seconds(3));
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), "PDF 渲染失败：渲染超时（3 秒）");
  const auto lines = test::recorded_lines(record_);
  ASSERT_EQ(lines.size(), 2u);
  for (const char* who : {"pid", "helper"}) {
    const auto pid = as_non_negative_integer(find_key(lines[1], who));
    ASSERT_TRUE(pid.has_value()) << who;
    EXPECT_TRUE(test::wait_until_ended(static_cast<pid_t>(*pid), std::chrono::seconds(10))) << who;
  }
  expect_run_in_a_place_now_gone(lines[0]);
  expect_nothing_left();
}

TEST_F(PdfRenderInProcess, AnExportWhoseLimitPassesWhileWaitingTimesOutWithoutABrowser) {
  PdfRenders renders(1);
  const auto taken = renders.slots.wait_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(taken);
  const auto waited =
      render_pdf_blocking(renders, "<p>x</p>", "http://127.0.0.1:1/", std::chrono::seconds(1));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "PDF 渲染失败：渲染超时（1 秒）");
  EXPECT_TRUE(test::recorded_lines(record_).empty());
  expect_nothing_left();
}

}  // namespace
}  // namespace ondrel
