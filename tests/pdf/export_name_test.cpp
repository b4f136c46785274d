/*
 * Checks how the filename value of a request becomes the name of the exported PDF, and how that
 * name is then written into the Content-Disposition header.
 */
#include "pdf/export_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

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
    // A null entry goes in as a null pointer, the form for a missing key. The others go in by
    // address, so 42 stands for a key that is present but holds no string.
    EXPECT_EQ(export_file_name(c.filename.is_null() ? nullptr : &c.filename), c.name)
        << c.filename.dump();
  }
}

// Letters and digits stay, and the rest is escaped byte by byte in UTF-8: the blank becomes %20,
// the dot %2E, the hyphen %2D, the underscore %5F and the tilde %7E.
TEST(ExportName, DispositionKeepsTheFixedNameAndEncodesTheExportName) {
  EXPECT_EQ(export_content_disposition("报告 1.pdf"),
            "attachment; filename=\"ondrel-export.pdf\"; "
            "filename*=UTF-8''%E6%8A%A5%E5%91%8A%201%2Epdf");
  EXPECT_EQ(export_content_disposition("ondrel-export.pdf"),
            "attachment; filename=\"ondrel-export.pdf\"; filename*=UTF-8''ondrel%2Dexport%2Epdf");
  EXPECT_EQ(export_content_disposition("a_b~c.pdf"),
            "attachment; filename=\"ondrel-export.pdf\"; filename*=UTF-8''a%5Fb%7Ec%2Epdf");
}

}  // namespace
}  // namespace ondrel
