// Which listed files a hub download fetches, and the addresses it asks.

#include "models/hub_files.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// The ending is matched with its case and at the very end of the path, so "MODEL.BIN" and
// "model.safetensors.lock" both fail. ".." is refused as a whole segment, with "/" and "\" both
// splitting segments: "a\..\x.json" fails, while "a..b.json" passes because its dots sit inside a
// name.
TEST(HubFiles, OnlyRelativeModelFilesInsideTheFolderPass) {
  struct Case {
    std::string path;
    bool passes;
  };
  // The NUL row gives its length, 8, since a plain literal would end at the NUL and leave "a",
  // which fails for its ending and would prove nothing about control characters.
  const Case cases[] = {
      {"config.json", true},
      {"unet/model.safetensors", true},
      {"tokenizer.model", true},
      {"vocab.txt", true},
      {"pytorch_model.bin", true},
      {"sub/.x.json", true},  // only the first character of the whole path counts
      {"a\\b.json", true},
      {"MODEL.BIN", false},
      {"README.md", false},
      {"model.safetensors.lock", false},
      {".gitattributes", false},
      {".cache/x.json", false},
      {"../x.json", false},
      {"a/../../x.json", false},
      {"a\\..\\x.json", false},
      {"/etc/x.json", false},
      {"\\x.json", false},
      {"C:x.json", false},
      {"c:\\x.json", false},
      {"a\nb.json", false},
      {std::string("a\0b.json", 8), false},
      {"a\x7f.json", false},
      {"a\tb.json", false},
      {"a..b.json", true},
      {"..a/x.json", false},  // begins with "."
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_downloadable_path(c.path), c.passes) << c.path;
  }
}

TEST(HubFiles, ListingKeepsPassingFilesInOrderWithTheirSizes) {
  // A size that is negative, fractional, text or absent keeps the file and counts as 0. An entry
  // without a text path, or whose type is not exactly "file", is dropped, and so are entries that
  // are no objects.
  const Json listing = Json::parse(R"([
    {"type":"directory","path":"unet"},
    {"type":"file","path":".gitattributes","size":10},
    {"type":"file","path":"README.md","size":20},
    {"type":"file","path":"config.json","size":1000},
    {"type":"file","path":"unet/model.safetensors","size":5000},
    {"type":"file","path":"MODEL.BIN","size":7},
    "text", 5, null,
    {"type":"file","path":"a.json","size":-3},
    {"type":"file","path":"b.json","size":12.5},
    {"type":"file","path":"c.json","size":"9"},
    {"type":"file","path":"d.json"},
    {"type":"file","path":7},
    {"type":"FILE","path":"e.json"},
    {"path":"f.json"}
  ])");
  const auto files = downloadable_files(listing);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& f : files) got.emplace_back(f.path, f.size);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"config.json", 1000}, {"unet/model.safetensors", 5000},
      {"a.json", 0},         {"b.json", 0},
      {"c.json", 0},         {"d.json", 0}};
  EXPECT_EQ(got, expected);
  // An object in place of the array gives an empty list, not an error.
  EXPECT_TRUE(downloadable_files(Json::object()).empty());
}

// Slashes in the path stay as separators, while reserved characters and non-ASCII text become the
// hex of their UTF-8 bytes: 模 is E6 A8 A1, hence %E6%A8%A1.
TEST(HubFiles, AddressesKeepTheRepoAndEncodeEachPathSegment) {
  EXPECT_EQ(hub_listing_url("https://hub.example", "acct/repo"),
            "https://hub.example/api/models/acct/repo/tree/main?recursive=true");
  EXPECT_EQ(hub_file_url("https://hub.example", "acct/repo", "unet/model-v1_2.safetensors"),
            "https://hub.example/acct/repo/resolve/main/unet/model-v1_2.safetensors");
  EXPECT_EQ(hub_file_url("https://hub.example", "acct/repo", "a b/c?d#e%f.json"),
            "https://hub.example/acct/repo/resolve/main/a%20b/c%3Fd%23e%25f.json");
  EXPECT_EQ(hub_file_url("https://hub.example", "acct/repo", "模型/x.json"),
            "https://hub.example/acct/repo/resolve/main/%E6%A8%A1%E5%9E%8B/x.json");
}

}  // namespace
}  // namespace ondrel
