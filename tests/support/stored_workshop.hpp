#pragma once

// One workshop file of a test server, written and read back directly, so a
// test sets up any document (hand-edited shapes included) and sees exactly
// what a route stored.

#include <filesystem>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_folder.hpp"

namespace ondrel::test {

class StoredWorkshop {
 public:
  StoredWorkshop(const TestServer& server, std::string id) : server_(server), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  std::filesystem::path file() const { return server_.workshops_dir() / (id_ + ".json"); }

  // Writes `document` pretty-printed, as the server does; returns the bytes.
  std::string store(const Json& document) const {
    const std::string text = to_pretty_json(document);
    write_file(file(), text);
    return text;
  }
  std::string bytes() const { return read_file(file()); }
  Json parsed() const { return parse_json(bytes()).value(); }

 private:
  const TestServer& server_;
  std::string id_;
};

}  // namespace ondrel::test
