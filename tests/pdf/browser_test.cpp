#include "pdf/browser.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// A folder with a short path whatever TMPDIR the tests run under.
struct ShortFolder {
  fs::path path;
  ShortFolder() {
    char name[] = "/tmp/opdf-XXXXXX";
    if (::mkdtemp(name) != nullptr) path = name;
  }
  ~ShortFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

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
  const PrintJob job{"/usr/bin/chromium", "http://127.0.0.1:3456/api/export/pdf/page/ab12",
                     "/tmp/x y#1%/ondrel-pdf-1.pdf", "/tmp/ondrel-pdf-Ab12Cd"};
  const std::vector<std::string> as_user = {"/usr/bin/chromium",
                                            "--headless",
                                            "--disable-gpu",
                                            "--no-pdf-header-footer",
                                            "--print-to-pdf=/tmp/x y#1%/ondrel-pdf-1.pdf",
                                            "--user-data-dir=/tmp/ondrel-pdf-Ab12Cd/profile",
                                            "--no-first-run",
                                            "--disable-background-networking",
                                            "http://127.0.0.1:3456/api/export/pdf/page/ab12"};
  EXPECT_EQ(print_to_pdf_argv(job, false), as_user);
  auto as_root = as_user;
  as_root.insert(as_root.begin() + 5, "--no-sandbox");
  EXPECT_EQ(print_to_pdf_argv(job, true), as_root);
}

// The browser binds "org.chromium.Chromium.XXXXXX/SingletonSocket" below the
// temporary folder it is given, and a socket path holds at most 107 bytes.
TEST(Browser, PlaceIsPrivateAndLeavesRoomForTheBrowsersSocket) {
  const ShortFolder short_root;
  ASSERT_FALSE(short_root.path.empty());
  const fs::path& short_folder = short_root.path;
  test::TempFolder long_root("ondrel-browser-");
  const fs::path long_folder =
      long_root.path() / std::string(120 - long_root.path().native().size() - 1, 'L');
  fs::create_directories(long_folder);
  struct Case {
    fs::path temporary_folder, parent;
  } cases[] = {{short_folder, short_folder}, {long_folder, "/tmp"}};
  for (const auto& c : cases) {
    const auto place = make_browser_place(c.temporary_folder);
    ASSERT_TRUE(place.ok()) << place.error();
    EXPECT_EQ(place->parent_path(), c.parent) << c.temporary_folder;
    EXPECT_EQ(fs::status(*place).permissions(), fs::perms::owner_all);
    EXPECT_EQ(test::folder_names(*place),
              (std::vector<std::string>{"home", "profile", "run", "tmp"}));
    EXPECT_LE((*place / "tmp/org.chromium.Chromium.XXXXXX/SingletonSocket").native().size(), 107u);
    fs::remove_all(*place);
  }
  EXPECT_TRUE(test::folder_names(short_folder).empty());

  const auto missing = make_browser_place(short_folder / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(test::folder_names(short_folder).empty());
}

}  // namespace
}  // namespace ondrel
