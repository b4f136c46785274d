/*
 * Checks the rules of the PDF export that need neither a server nor a browser run: the file name
 * and its header, the base element put into the page, the choice of the browser and its command
 * line. The functions are called directly with tables of inputs and expected results. Only the
 * browser search touches the disk, in a temporary folder filled with stub files.
 */
#include <gtest/gtest.h>

#include "pdf/browser.hpp"
#include "pdf/export_name.hpp"
#include "pdf/render.hpp"
#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

TEST(ExportName, TrimsReplacesAndEndsInPdf) {
  struct Case {
    Json filename;  // null: the key is missing
    std::string name;
  } cases[] = {
      {nullptr, "ondrel-export.pdf"},
      {42, "ondrel-export.pdf"},
      {"  \u3000 ", "ondrel-export.pdf"},
      {" 小组/报告 ", "小组_报告.pdf"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i.pdf"},
      {"报告", "报告.pdf"},
      {"a.txt", "a.txt.pdf"},
      {"REPORT.PDF", "REPORT.PDF"},
      {"final.Pdf", "final.Pdf"},
      {"..", "...pdf"},
      {"/", "_.pdf"},
      // Control characters left inside after the trim: a NUL would cut the
      // name short at the file system.
      {std::string("a\0b.pdf", 7), "a_b.pdf"},
      {"a\x01\x1f\x7f"
       "b",
       "a___b.pdf"},
  };
  for (const auto& c : cases) {
    // The pointer tells two cases apart that end in the same default name: null for a key that is
    // missing, and the address of a value such as 42 that is no string.
    EXPECT_EQ(export_file_name(c.filename.is_null() ? nullptr : &c.filename), c.name)
        << c.filename.dump();
  }
}

// The filename parameter is the same ASCII text whatever the export is called; only filename*
// changes. Its escapes cover more than the blank and the Chinese bytes: a_b~c.pdf becomes
// a%5Fb%7Ec%2Epdf.
TEST(ExportName, DispositionKeepsTheFixedNameAndEncodesTheExportName) {
  EXPECT_EQ(export_content_disposition("报告 1.pdf"),
            "attachment; filename=\"ondrel-export.pdf\"; "
            "filename*=UTF-8''%E6%8A%A5%E5%91%8A%201%2Epdf");
  EXPECT_EQ(export_content_disposition("ondrel-export.pdf"),
            "attachment; filename=\"ondrel-export.pdf\"; filename*=UTF-8''ondrel%2Dexport%2Epdf");
  EXPECT_EQ(export_content_disposition("a_b~c.pdf"),
            "attachment; filename=\"ondrel-export.pdf\"; filename*=UTF-8''a%5Fb%7Ec%2Epdf");
}

// The match is literal: a lower-case head tag without attributes, and only its first occurrence,
// so a second head tag stays as it is. Upper case, a lang attribute or no head at all leave the
// page unchanged, and so does a base element that is already there in the form the check knows.
TEST(BaseElement, GoesRightAfterThePlainHeadTagOnly) {
  const std::string base = "http://127.0.0.1:3456/";
  struct Case {
    std::string html, out;
  } cases[] = {
      {"<html><head><title>t</title></head></html>",
       "<html><head><base href=\"http://127.0.0.1:3456/\"><title>t</title></head></html>"},
      {"<head></head><head>", "<head><base href=\"http://127.0.0.1:3456/\"></head><head>"},
      {"<head><base href=\"/x/\"></head>", "<head><base href=\"/x/\"></head>"},
      {"<head lang=\"zh\"></head>", "<head lang=\"zh\"></head>"},
      {"<HEAD></HEAD>", "<HEAD></HEAD>"},
      {"<p>no head</p>", "<p>no head</p>"},
      // The test for an existing base element is case-sensitive and needs its blank.
      {"<head><BASE href=\"/\">", "<head><base href=\"http://127.0.0.1:3456/\"><BASE href=\"/\">"},
      {"<head><base>", "<head><base href=\"http://127.0.0.1:3456/\"><base>"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_base_element(c.html, base), c.out) << c.html;
}

TEST(Browser, SearchOrderAndPlaces) {
  test::TempFolder root("ondrel-browser-");
  const fs::path at = root.path();
  // Makes the parent folders first, since the write needs them, and gives the execute bit only on
  // request. The returned path is what a case later expects from find_browser.
  auto place = [&](const fs::path& path, bool executable) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  };
  const auto edge = place(at / "lad" / "Microsoft" / "Edge" / "Application" / "msedge.exe", false);
  place(at / "lad" / "Google" / "Chrome" / "Application" / "chrome.exe", true);
  const auto only_chrome =
      place(at / "lad2" / "Google" / "Chrome" / "Application" / "chrome.exe", true);
  // Creates a folder called msedge.exe, not a file, so the search must go on to the path list and
  // end at chromium.
  fs::create_directories(at / "lad3" / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  const auto chromium = place(at / "a" / "chromium", true);
  const auto google = place(at / "b" / "google-chrome", true);
  const auto ms_edge = place(at / "b" / "microsoft-edge", true);
  // A chromium that cannot be executed: listed before b it must not hide google-chrome, and listed
  // alone it must count as no browser.
  place(at / "plain" / "chromium", false);

  const std::string a = (at / "a").string(), b = (at / "b").string();
  const std::string lad = (at / "lad").string();
  struct Case {
    std::optional<std::string> local_app_data;
    std::string path_list;
    std::optional<fs::path> found;
  } cases[] = {
      {lad, a, edge},  // Edge before Chrome; a regular file is enough there
      {(at / "lad2").string(), a, only_chrome},
      {(at / "lad3").string(), a, chromium},  // a folder of that name is no browser
      {std::string("lad"), a, chromium},      // a relative LOCALAPPDATA is not used
      {std::string(""), a, chromium},
      {std::nullopt, b + ":" + a, chromium},  // the program order wins over PATH's
      {std::nullopt, (at / "plain").string() + ":" + b, google},
      {std::nullopt, "a:" + b, google},  // relative entries are skipped
      {std::nullopt, "", std::nullopt},
      {std::nullopt, (at / "plain").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_browser(c.local_app_data, c.path_list), c.found)
        << c.local_app_data.value_or("(unset)") << " " << c.path_list;
  }
  // Until now google-chrome hid microsoft-edge in folder b. Removing it shows that the later name
  // is searched too; the table above must be finished by then.
  fs::remove(google);
  EXPECT_EQ(find_browser(std::nullopt, b), ms_edge);
}

TEST(Browser, CommandLineKeepsThePrintFlagsFirstAndThePageLast) {
  // The same odd characters go two ways: the flag for the PDF takes the path as it is, while the
  // page becomes a URL in which the blank turns into %20, # into %23 and % into %25.
  const PrintJob job{"/usr/bin/chromium", "/tmp/x y#1%/ondrel-pdf-1.html",
                     "/tmp/x y#1%/ondrel-pdf-1.pdf", "/tmp/p"};
  const std::vector<std::string> as_user = {"/usr/bin/chromium",
                                            "--headless",
                                            "--disable-gpu",
                                            "--no-pdf-header-footer",
                                            "--print-to-pdf=/tmp/x y#1%/ondrel-pdf-1.pdf",
                                            "--user-data-dir=/tmp/p",
                                            "--no-first-run",
                                            "--disable-background-networking",
                                            "file:///tmp/x%20y%231%25/ondrel-pdf-1.html"};
  EXPECT_EQ(print_to_pdf_argv(job, false), as_user);
  auto as_root = as_user;
  // Position 5 is counted with the program name at 0, so the extra flag follows --print-to-pdf and
  // the page URL stays last.
  as_root.insert(as_root.begin() + 5, "--no-sandbox");
  EXPECT_EQ(print_to_pdf_argv(job, true), as_root);
  // Escaping works on UTF-8 bytes, three for each Chinese character, while the slash, tilde,
  // underscore, hyphen and dot stay plain.
  EXPECT_EQ(file_url("/tmp/报告~_-.html"), "file:///tmp/%E6%8A%A5%E5%91%8A~_-.html");
}

}  // namespace
}  // namespace ondrel
