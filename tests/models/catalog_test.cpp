// The fixed model table and its lookup by id.

#include "models/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/text.hpp"

namespace ondrel {
namespace {

// Checks the fixed catalogue table through find_catalog_entry and by walking catalog_table
// directly. The tests refer to rows by index, so inserting or moving a row means updating the
// numbers and strings here.
TEST(CatalogTable, LookupMatchesWholeIdsExactly) {
  struct Case {
    std::string id;
    int row;  // -1: no row
  };
  const Case cases[] = {
      {"ollama:qwen3.5:4b", 1},
      {"qwen3.5:4b", -1},
      {"Ollama:qwen3.5:4b", -1},
      {" ollama:qwen3.5:4b", -1},
      {"ollama:qwen3.5:4b ", -1},
      {"ollama:qwen3.5", -1},
      {"sd15-lcm", 9},
      {"minicpm-o-4.5-4bit", 7},
      {"kokoro-v1.1-zh", 8},
      {"", -1},
      {"ollama:hf.co/unsloth/Qwen3.5-9B-GGUF:Q4_K_M", 0},
  };
  for (const Case& c : cases) {
    const CatalogEntry* found = find_catalog_entry(c.id);
    if (c.row < 0) {
      EXPECT_EQ(found, nullptr) << c.id;
    } else {
      // Compares addresses: the lookup returns the table's own element, not a copy.
      EXPECT_EQ(found, &catalog_table()[c.row]) << c.id;
    }
  }
}

TEST(CatalogTable, IdsFollowTheirSourceAndAreUnique) {
  for (std::size_t i = 0; i < kCatalogSize; ++i) {
    const CatalogEntry& row = catalog_table()[i];
    if (row.source == "ollama") {
      EXPECT_EQ(row.id, "ollama:" + row.ollama_model);
      EXPECT_TRUE(row.repo.empty() && row.local_folder.empty()) << row.id;
    } else {
      EXPECT_TRUE(row.source == "hf-repo" || row.source == "bundled") << row.id;
      // For models outside Ollama the id doubles as the folder name, so renaming one means
      // renaming the other.
      EXPECT_EQ(row.id, row.local_folder);
      EXPECT_TRUE(row.ollama_model.empty()) << row.id;
      EXPECT_NE(row.repo.find('/'), std::string::npos) << row.id;
    }
    // Comparing with earlier rows only is enough to cover each pair once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(catalog_table()[j].id, row.id);
  }
  EXPECT_EQ(catalog_table()[5].ollama_model.substr(catalog_table()[5].ollama_model.find('/')),
            "/bonsai-2.5:27b");
  EXPECT_EQ(catalog_table()[8].repo.substr(catalog_table()[8].repo.find('/')),
            "/Kokoro-82M-v1.1-zh");
  EXPECT_EQ(catalog_table()[9].repo.substr(catalog_table()[9].repo.find('/')),
            "/LCM_Dreamshaper_v7");
}

// The label's figure times its unit, the fraction dropped: "约 986 MB" is
// 986 MiB, "约 6.6 GB" the truncated product with 2^30.
TEST(CatalogTable, SizesAreTheTruncatedFiguresOfTheirLabels) {
  for (const CatalogEntry& row : catalog_table()) {
    const std::string_view label = row.size_label;
    // Four bytes: the character takes three in UTF-8 and the blank one.
    ASSERT_EQ(label.substr(0, 4), "约 ") << row.id;
    const auto blank = label.rfind(' ');
    // In "约 6.6 GB" the last blank is at byte 7, so three bytes from position 4 give "6.6".
    const double figure = std::stod(std::string(label.substr(4, blank - 4)));
    const std::string_view unit = label.substr(blank + 1);
    // An unknown unit gives 0 and is stopped by the next check.
    const double scale = unit == "GB" ? 1073741824.0 : unit == "MB" ? 1048576.0 : 0.0;
    ASSERT_GT(scale, 0.0) << row.id;
    EXPECT_EQ(row.size_bytes, static_cast<std::uint64_t>(std::floor(figure * scale))) << row.id;
  }
  // 986 times 1048576.
  EXPECT_EQ(catalog_table()[2].size_bytes, 1033895936u);
  EXPECT_EQ(catalog_table()[0].size_bytes, catalog_table()[4].size_bytes);
  EXPECT_EQ(catalog_table()[1].size_bytes, catalog_table()[9].size_bytes);
}

TEST(CatalogTable, RecommendedFlagsAndCategories) {
  std::string flags, categories;
  for (const CatalogEntry& row : catalog_table()) {
    flags += row.recommended ? '1' : '0';
    categories += row.category.substr(0, 1);
  }
  // One digit per row in table order: rows 0 to 2 and 7 to 9 are recommended.
  EXPECT_EQ(flags, "1110000111");
  // Only the first letter of each category is compared.
  EXPECT_EQ(categories, "lllllllvvi");
}

}  // namespace
}  // namespace ondrel
