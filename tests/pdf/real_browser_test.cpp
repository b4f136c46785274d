// Prints through the chromium that the set-up script installs, with the
// server under a temporary folder too long for the browser's own socket and
// with a home folder no browser has touched.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "base/base64.hpp"
#include "base/ids.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "support/server_fixture.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// An 8x8 red PNG.
const std::string kPicture(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00"
    "\x00\x08\x00\x00\x00\x08\x08\x02\x00\x00\x00\x4b\x6d\x29\xdc\x00\x00\x00"
    "\x12\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x80\x15\x61\x17\x1d\xb4\x12"
    "\x00\x28\xff\x3f\xc1\x6e\xec\xdf\x61\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    75);

class RealBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path_list = process_environment("PATH").value_or("");
    ASSERT_TRUE(find_executable("chromium", path_list)) << "scripts/setup.sh installs chromium";
    pdftotext_ = find_executable("pdftotext", path_list).value_or("");
    pdfimages_ = find_executable("pdfimages", path_list).value_or("");
    ASSERT_FALSE(pdftotext_.empty() || pdfimages_.empty())
        << "scripts/setup.sh --test installs poppler-utils";
    fs::create_directories(tmp_);
    ASSERT_EQ(tmp_.native().size(), 120u);
    test::ServerSetup setup;
    setup.env = {{"TMPDIR", tmp_.string()}, {"HOME", home_.path().string()}};
    server_.emplace(setup);
  }

  // The PDF of `html`, which must print.
  std::string export_pdf(const std::string& html) const {
    const auto reply = server_->json("POST", "/api/export/pdf", {{"html", html}});
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 2000);
    EXPECT_TRUE(reply.body.starts_with("%PDF-")) << html;
    return reply.body;
  }

  // What a poppler tool prints about `pdf`.
  std::string read_back(const fs::path& tool, std::vector<std::string> args,
                        const std::string& pdf) const {
    const fs::path file = scratch_.path() / "read-back.pdf";
    test::write_file(file, pdf);
    SpawnOptions options;
    options.argv = {tool.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.push_back(file.string());
    if (tool == pdftotext_) options.argv.emplace_back("-");
    options.out = Stdio::pipe;
    const auto run = run_process(options);
    EXPECT_TRUE(run.ok() && run->status.success()) << tool;
    return run.ok() ? run->out : "";
  }
  std::string text_of(const std::string& pdf) const {
    return read_back(pdftotext_, {"-enc", "UTF-8"}, pdf);
  }
  // How many copies of kPicture the PDF shows, by `pdfimages -list` (a
  // picture that did not load shows as the browser's 14x16 icon).
  std::size_t pictures_in(const std::string& pdf) const {
    std::istringstream list(read_back(pdfimages_, {"-list"}, pdf));
    std::size_t pictures = 0;
    for (std::string line; std::getline(list, line);) {
      std::istringstream fields(line);
      std::string page, number, type, width, height;
      fields >> page >> number >> type >> width >> height;
      if (type == "image" && width == "8" && height == "8") ++pictures;
    }
    return pictures;
  }

  // The browser works in a place of its own and takes it away again.
  void expect_tmp_and_home_as_before(const std::vector<std::string>& tmp_before) const {
    EXPECT_EQ(test::folder_names(tmp_), tmp_before);
    EXPECT_TRUE(test::folder_names(home_.path()).empty());
  }

  test::TempFolder root_{"ondrel-pdf-real-"};
  test::TempFolder home_{"ondrel-pdf-home-"};
  test::TempFolder scratch_{"ondrel-pdf-text-"};
  const fs::path tmp_ = root_.path() / std::string(120 - root_.path().native().size() - 1, 't');
  fs::path pdftotext_, pdfimages_;
  std::optional<test::TestServer> server_;
};

TEST_F(RealBrowser, PrintsAChineseReportPage) {
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>项目报告</title></head>"
      "<body><h1>项目报告</h1><p>第 02 步 · 共情用户：同学们在食堂排队太久。</p></body></html>";
  const std::string text = text_of(export_pdf(html));
  EXPECT_NE(text.find("项目报告"), std::string::npos) << text;
  EXPECT_NE(text.find("同学们在食堂排队太久"), std::string::npos) << text;
  expect_tmp_and_home_as_before({});
}

// Local files beside the server's temporary pages, and pages that reach for
// them every way a page can; a dialog on the page must not hold the print,
// and the page cannot act on the server.
TEST_F(RealBrowser, PrintsThePageButNothingLocalAndNoDialogHoldsIt) {
  const std::string secret = "ondrelsecret" + Uuid::random_v4().simple().substr(0, 8);
  test::write_file(tmp_ / (secret + ".txt"), secret + "\n");
  test::write_file(tmp_ / (secret + ".png"), kPicture);
  test::write_file(tmp_ / (secret + ".js"), "document.write('" + secret + "');");
  test::write_file(tmp_ / (secret + ".css"), "body::after { content: '" + secret + "'; }");
  const std::vector<std::string> tmp_before = test::folder_names(tmp_);
  fs::create_directories(server_->dir() / "public");
  test::write_file(server_->dir() / "public" / "pic.png", kPicture);

  const std::string local = "file://" + tmp_.string() + "/" + secret;
  const std::string shown = "<p>页面照常打印</p>";
  struct Case {
    std::string html;
    std::size_t pictures;
  } cases[] = {
      {"<html><head></head><body>" + shown + "<iframe src='" + local + ".txt'></iframe>", 0},
      {"<html><head></head><body>" + shown + "<object data='" + local + ".txt'></object>", 0},
      {"<html><head></head><body>" + shown + "<embed src='" + local + ".txt'>", 0},
      {"<html><head></head><body>" + shown + "<img src='" + local + ".png'>", 0},
      {"<html><head></head><body>" + shown + "<script src='" + local + ".js'></script>", 0},
      {"<html><head><link rel='stylesheet' href='" + local + ".css'></head><body>" + shown, 0},
      {"<html><head></head><body>" + shown + "<iframe src='file://" + tmp_.string() +
           "/'></iframe>",
       0},
      // Without a head no base element is added: relative links resolve next
      // to the page.
      {"<html><body>" + shown + "<iframe src='" + secret + ".txt'></iframe><img src='" + secret +
           ".png'>",
       0},
      {"<html><head><base href='file://" + tmp_.string() + "/'></head><body>" + shown +
           "<iframe src='" + secret + ".txt'></iframe><img src='" + secret + ".png'>",
       0},
      {"<html><head><meta http-equiv='refresh' content='0;url=" + local + ".txt'></head><body>" +
           shown,
       0},
      // Pictures still come from this server and from data URLs.
      {"<html><head></head><body>" + shown + "<img src='pic.png'>", 1},
      {"<html><body>" + shown + "<img src='data:image/png;base64," + base64_encode(kPicture) + "'>",
       1},
      {shown + "<script>alert(1)</script>", 0},
      {shown + "<script>confirm(1); prompt(1)</script>", 0},
      {shown + "<script>print()</script>", 0},
      // What the page sends to the server comes from a foreign origin.
      {"<html><head></head><body>" + shown +
           "<script>const x = new XMLHttpRequest(); x.open('POST', 'api/workshops', false);"
           "x.setRequestHeader('Content-Type', 'application/json'); x.send('{}');</script>",
       0},
      {shown + "<script>onbeforeunload = e => { e.preventDefault(); e.returnValue = '' }</script>",
       0},
  };
  for (const auto& c : cases) {
    const std::string pdf = export_pdf(c.html);
    const std::string text = text_of(pdf);
    EXPECT_EQ(text.find(secret), std::string::npos) << c.html << "\n" << text;
    EXPECT_NE(text.find("页面照常打印"), std::string::npos) << c.html << "\n" << text;
    EXPECT_EQ(pictures_in(pdf), c.pictures) << c.html;
  }
  EXPECT_TRUE(test::folder_names(server_->workshops_dir()).empty());
  expect_tmp_and_home_as_before(tmp_before);
}

}  // namespace
}  // namespace ondrel
