/*
 * Checks how the server's port and folders are derived from environment variables. The environment
 * is passed in as a lookup function, so the tests use a map and never touch the real process
 * environment. Unusable values do not raise an error but act as if the variable were absent.
 */
#include "main/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ondrel {
namespace {

EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  // Captures the map by value, since the returned function outlives the parameter.
  return [values](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PortFromEnvironment, AcceptsOnlyAnOptionalPlusAndDigitsUpTo65535) {
  const std::pair<std::optional<std::string>, int> cases[] = {
      {"8080", 8080},   {"+8080", 8080}, {"08080", 8080}, {"+0003456", 3456},
      {"65535", 65535}, {"0", 0},        {" 8080", 3456}, {"8080 ", 3456},
      {"-8080", 3456},  {"-0", 3456},    {"80a80", 3456}, {"+", 3456},
      {"", 3456},       {"65536", 3456}, {"++80", 3456},  {std::nullopt, 3456},
  };
  // 3456 is the default, so the rows that expect it show a refused value, except "+0003456", which
  // really parses to that number.
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(port_from_environment(value), expected) << value.value_or("<absent>");
  }
}

TEST(ReadConfig, DefaultsLieBelowTheBaseFolder) {
  const ServerConfig config = read_config(environment_of({}), "/srv");
  EXPECT_EQ(config.port, 3456);
  EXPECT_EQ(config.workshops_dir, "/srv/data/workshops");
  EXPECT_EQ(config.output_dir, "/srv/output");
  EXPECT_EQ(config.models_dir, "/srv/data/models");
}

TEST(ReadConfig, ModelsFolderFollowsTheWorkshopsFolder) {
  // The models folder is a sibling of the workshops folder: its last component is replaced by
  // "models". A trailing slash does not count as a component of its own.
  const std::pair<std::string, std::string> cases[] = {
      {"/ws/files", "/ws/models"},
      {"/ws/files/", "/ws/models"},
      {"ws", "models"},   // one relative component: the parent is the empty path
      {"", "./models"},   // empty: the current folder
      {"/", "./models"},  // a root has no parent
  };
  for (const auto& [data_dir, models_dir] : cases) {
    const ServerConfig config =
        read_config(environment_of({{"ONDREL_DATA_DIR", data_dir}}), "/srv");
    EXPECT_EQ(config.models_dir.generic_string(), models_dir) << data_dir;
  }
  // An explicit models folder wins over the derived one and is not joined to the base folder.
  const ServerConfig explicit_models = read_config(
      environment_of({{"ONDREL_DATA_DIR", "/ws/files"}, {"ONDREL_MODELS_DIR", "rel/m"}}), "/srv");
  EXPECT_EQ(explicit_models.models_dir, "rel/m");
}

TEST(ReadConfig, EmptyDataDirMeansTheCurrentFolderAndInvalidTextIsAbsent) {
  EXPECT_EQ(read_config(environment_of({{"ONDREL_DATA_DIR", ""}}), "/srv").workshops_dir, ".");
  // The byte FF can never occur in UTF-8, so the first two values count as absent and give the
  // defaults.
  const ServerConfig invalid = read_config(environment_of({{"ONDREL_OUTPUT_DIR", "out\xFF"},
                                                           {"ONDREL_PORT", "80\xFF"},
                                                           {"ONDREL_DATA_DIR", "rel/dir"}}),
                                           "/srv");
  EXPECT_EQ(invalid.output_dir, "/srv/output");
  EXPECT_EQ(invalid.port, 3456);
  EXPECT_EQ(invalid.workshops_dir, "rel/dir");  // relative values stay relative
  EXPECT_EQ(invalid.models_dir, "rel/models");
}

}  // namespace
}  // namespace ondrel
