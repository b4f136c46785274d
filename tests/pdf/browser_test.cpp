/*
 * Checks which browser find_browser picks and which command line print_to_pdf_argv builds for it.
 * The search runs on a temporary tree of stub files, so its result hangs on file kinds, permission
 * bits and the two arguments, not on the browsers installed on the machine. The command line is
 * compared as a whole vector, so the order of the flags counts as much as their text.
 */
#include "pdf/browser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

TEST(Browser, SearchOrderAndPlaces) {
  test::TempFolder root("ondrel-browser-");
  const fs::path at = root.path();
  // Returns the path it created, so a case can expect exactly that path. The permissions are set
  // after the write, and the owner's execute bit is what tells a usable program on the path list
  // from a plain file.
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
  // Here msedge.exe is itself a folder, so a test for mere existence would accept it.
  fs::create_directories(at / "lad3" / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  // The byte 0xff cannot occur in UTF-8. The file below it is complete and executable, so only the
  // folder's name can be the reason for passing over it.
  place(at / "lad\xff" / "Microsoft" / "Edge" / "Application" / "msedge.exe", true);
  const auto chromium = place(at / "a" / "chromium", true);
  const auto google = place(at / "b" / "google-chrome", true);
  const auto ms_edge = place(at / "b" / "microsoft-edge", true);
  // Without the execute bit this one must be skipped: with b behind it google-chrome is found, and
  // alone it gives nothing.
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
      {(at / "lad3").string(), a, chromium},     // a folder of that name is no browser
      {std::string("lad"), a, chromium},         // a relative LOCALAPPDATA is not used
      {(at / "lad\xff").string(), a, chromium},  // nor one that is not UTF-8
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
  // Must follow the table, whose cases need this file. With it gone, the same folder yields
  // microsoft-edge, the next name in the search.
  fs::remove(google);
  EXPECT_EQ(find_browser(std::nullopt, b), ms_edge);
}

TEST(Browser, CommandLineKeepsThePrintFlagsFirstAndThePageLast) {
  // The blank, # and % must reach --print-to-pdf unchanged but be escaped in the page URL, where #
  // would start a fragment and % an escape.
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
  // The program and four flags take places 0 to 4, so index 5 puts --no-sandbox between
  // --print-to-pdf and --user-data-dir.
  as_root.insert(as_root.begin() + 5, "--no-sandbox");
  EXPECT_EQ(print_to_pdf_argv(job, true), as_root);
  EXPECT_EQ(file_url("/tmp/报告~_-.html"), "file:///tmp/%E6%8A%A5%E5%91%8A~_-.html");
}

}  // namespace
}  // namespace ondrel
