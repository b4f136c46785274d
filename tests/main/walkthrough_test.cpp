// The walk of docs/API.md: docs/walkthrough.sh against the real server, and
// the guide's requests, which must be the ones the script sends and checks.

#include <gtest/gtest.h>

#include <sstream>

#include "base/process.hpp"
#include "main/api_document.hpp"
#include "support/server_fixture.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = test::source_dir() / "docs" / "walkthrough.sh";

TEST(Walkthrough, EveryReplyIsWhatTheGuideSays) {
  const std::string path_list = process_environment("PATH").value_or("");
  const auto bash = find_executable("bash", path_list);
  ASSERT_TRUE(bash);
  ASSERT_TRUE(find_executable("curl", path_list)) << "scripts/setup.sh --test installs curl";
  test::TestServer server({.env = test::documented_server_env()});

  SpawnOptions options;
  options.argv = {bash->string(), kScript.string(),
                  "http://127.0.0.1:" + std::to_string(server.port())};
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  const auto run = run_process_within(options, {}, std::chrono::seconds(240));
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_TRUE(run->status.success()) << run->err;
  EXPECT_NE(run->out.find("every reply as the guide says"), std::string::npos) << run->out;
}

// The commands of the guide's walk, from "One workshop" up to the next
// chapter: the lines of its sh blocks that send a request.
std::vector<std::string> guide_requests() {
  std::istringstream guide(test::read_file(test::source_dir() / "docs" / "API.md"));
  std::vector<std::string> requests;
  bool in_walk = false;
  bool in_shell = false;
  for (std::string line; std::getline(guide, line);) {
    if (line.starts_with("## ")) in_walk = line.starts_with("## One workshop");
    if (line.starts_with("```")) {
      in_shell = line == "```sh";
      continue;
    }
    if (in_walk && in_shell && (line.starts_with("api ") || line.starts_with("WS=$(api "))) {
      requests.push_back(line);
    }
  }
  return requests;
}

TEST(Walkthrough, TheGuidesRequestsAreTheScripts) {
  const std::string script = test::read_file(kScript);
  const std::vector<std::string> requests = guide_requests();
  EXPECT_GT(requests.size(), 40u);
  for (const std::string& request : requests) {
    EXPECT_NE(script.find(request), std::string::npos) << "not in walkthrough.sh: " << request;
  }
}

}  // namespace
}  // namespace ondrel
