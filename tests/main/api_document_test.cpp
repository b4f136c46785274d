// docs/openapi.json against what it describes: the route table both ways, the
// step action table, the fixed texts of the sources, its own schemas, and the
// running server, which must answer every example as the example says.

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "base/http_router.hpp"
#include "base/text.hpp"
#include "main/api_document.hpp"
#include "main/routes.hpp"
#include "step_engine/step_actions.hpp"
#include "support/server_fixture.hpp"

namespace ondrel {
namespace {

using test::schema_mismatch;

constexpr std::string_view kMethods[] = {"get",    "put",  "post",   "patch",
                                         "delete", "head", "options"};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "/api/workshops/:id" as the document writes it: "/api/workshops/{id}".
std::string document_path(std::string_view pattern) {
  std::string path;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] != ':') {
      path += pattern[at++];
      continue;
    }
    const std::size_t end = std::min(pattern.find('/', at), pattern.size());
    path += "{" + std::string(pattern.substr(at + 1, end - at - 1)) + "}";
    at = end;
  }
  return path;
}

struct Operation {
  std::string method;  // lower case
  std::string path;
  const Json* definition;
};

class ApiDocument : public ::testing::Test {
 protected:
  std::vector<Operation> operations() const {
    std::vector<Operation> found;
    for (const auto& [path, item] : find_key(document, "paths")->items()) {
      for (const std::string_view method : kMethods) {
        if (const Json* definition = find_key(item, method))
          found.push_back({std::string(method), path, definition});
      }
    }
    return found;
  }
  // The parameters an operation declares, by where they go.
  std::set<std::string> parameters_in(const Json& operation, std::string_view place) const {
    std::set<std::string> names;
    if (const Json* list = find_key(operation, "parameters")) {
      for (const Json& parameter : *list) {
        const Json* real = test::resolved(document, parameter);
        if (real != nullptr && text_or(find_key(*real, "in")) == place)
          names.insert(text_or(find_key(*real, "name")));
      }
    }
    return names;
  }
  const Json* schema(std::string_view name) const {
    return find_path(document, {"components", "schemas", name});
  }

  Json document = test::load_api_document();
};

TEST_F(ApiDocument, NamesEveryRouteOfTheRouterAndNoOther) {
  EXPECT_EQ(text_or(find_key(document, "openapi")), "3.1.0");
  const Router router = build_router(std::make_shared<AppState>());
  std::set<std::pair<std::string, std::string>> routed;
  for (const RouteEntry& route : router.routes()) {
    const std::string path = document_path(route.pattern);
    routed.insert({ascii_lower(route.method), path});
    const Json* operation = find_path(document, {"paths", path, ascii_lower(route.method)});
    if (operation == nullptr) continue;  // reported below
    SCOPED_TRACE(route.method + " " + path);
    EXPECT_EQ(find_key(*operation, "requestBody") != nullptr, route.input == RouteInput::json_body);
    EXPECT_EQ(!parameters_in(*operation, "query").empty(), route.input == RouteInput::query);
    std::set<std::string> in_pattern;
    for (std::size_t at = path.find('{'); at != std::string::npos; at = path.find('{', at + 1)) {
      in_pattern.insert(path.substr(at + 1, path.find('}', at) - at - 1));
    }
    EXPECT_EQ(parameters_in(*operation, "path"), in_pattern);
  }
  std::set<std::pair<std::string, std::string>> documented;
  for (const Operation& operation : operations())
    documented.insert({operation.method, operation.path});
  EXPECT_EQ(documented, routed);
  EXPECT_EQ(routed.size(), router.routes().size()) << "a method and path registered twice";
}

TEST_F(ApiDocument, StepActionsAreTheActionTable) {
  std::map<std::string, std::string> documented;
  for (const Json& variant : *find_key(*schema("StepActionRequest"), "oneOf")) {
    const Json* action = test::resolved(document, variant);
    ASSERT_NE(action, nullptr);
    documented[text_at(*action, {"properties", "action", "const"})] =
        text_or(find_key(*action, "x-ondrel-steps"));
  }
  std::map<std::string, std::string> table;
  for (const StepAction& action : kStepActions) {
    table[std::string(action.name)] = action.steps == ActionSteps::own_step
                                          ? std::to_string(action.step)
                                      : action.steps == ActionSteps::working_steps ? "0-5"
                                                                                   : "any";
  }
  EXPECT_EQ(documented, table);
  const Json* examples =
      find_path(document, {"paths", "/api/workshops/{id}/steps/{idx}/action", "post", "requestBody",
                           "content", "application/json", "examples"});
  ASSERT_NE(examples, nullptr);
  for (const auto& [name, steps] : table)
    EXPECT_NE(find_key(*examples, name), nullptr) << "no example of " << name;
}

// The fixed texts the document names: error examples of every response of
// status 400 or more (their `x-ondrel-text`, else the text itself), the
// message lists (`x-ondrel-texts`) and the errors examples expect.
void collect_fixed_texts(const Json& document, const Json& value, std::vector<std::string>& texts) {
  const auto example_text = [&](const Json& example_ref) {
    const Json* example = test::resolved(document, example_ref);
    if (example == nullptr) return;
    if (const std::string* fixed = as_text(find_key(*example, "x-ondrel-text"))) {
      texts.push_back(*fixed);
    } else if (const std::string* error = text_ptr_at(*example, {"value", "error"})) {
      texts.push_back(*error);
    } else if (const std::string* plain = as_text(find_key(*example, "value"))) {
      texts.push_back(*plain);
    }
  };
  if (!value.is_object() && !value.is_array()) return;
  if (value.is_object()) {
    if (const Json* responses = find_key(value, "responses"); responses && responses->is_object()) {
      for (const auto& [status, response] : responses->items()) {
        if (!status.empty() && status[0] >= '0' && status[0] <= '3') continue;
        const Json* real = test::resolved(document, response);
        const Json* content = real != nullptr ? find_key(*real, "content") : nullptr;
        if (content == nullptr) continue;
        for (const auto& [media, type] : content->items()) {
          if (const Json* examples = find_key(type, "examples")) {
            for (const auto& [name, example] : examples->items()) example_text(example);
          }
        }
      }
    }
    if (const Json* listed = find_key(value, "x-ondrel-texts")) {
      for (const Json& text : *listed) texts.push_back(text.get<std::string>());
    }
    if (const std::string* expected = text_ptr_at(value, {"x-ondrel-test", "error"}))
      texts.push_back(*expected);
  }
  for (const Json& child : value) collect_fixed_texts(document, child, texts);
}

TEST_F(ApiDocument, EveryFixedTextOccursInTheSources) {
  std::vector<std::string> texts;
  collect_fixed_texts(document, document, texts);
  // The document names some hundred texts; far fewer means the walk lost its way.
  EXPECT_GT(texts.size(), 100u);
  const std::vector<std::string> literals =
      test::source_string_literals(test::source_dir() / "src");
  for (const std::string& text : texts) {
    EXPECT_TRUE(test::fixed_text_in_sources(text, literals)) << "not in src: " << text;
  }
}

TEST_F(ApiDocument, ExamplesSatisfyTheirSchemas) {
  std::size_t checked = 0;
  // Examples of bad input are not meant to satisfy the request's schema.
  const auto shows_bad_input = [](const Json& example) {
    return as_signed_integer(find_path(example, {"x-ondrel-test", "status"})).value_or(200) >= 400;
  };
  const auto check = [&](const Json& media, const std::string& where) {
    const Json* media_schema = find_key(media, "schema");
    if (media_schema == nullptr) return;
    if (const Json* example = find_key(media, "example")) {
      ++checked;
      EXPECT_EQ(schema_mismatch(document, *media_schema, *example, where), std::nullopt);
    }
    if (const Json* examples = find_key(media, "examples")) {
      for (const auto& [name, reference] : examples->items()) {
        const Json* example = test::resolved(document, reference);
        ASSERT_NE(example, nullptr) << where << " " << name;
        if (shows_bad_input(*example)) continue;
        ++checked;
        EXPECT_EQ(schema_mismatch(document, *media_schema, *find_key(*example, "value"),
                                  where + " " + name),
                  std::nullopt);
      }
    }
  };
  for (const Operation& operation : operations()) {
    const std::string where = operation.method + " " + operation.path;
    if (const Json* content = find_path(*operation.definition, {"requestBody", "content"})) {
      for (const auto& [media, type] : content->items()) check(type, where + " request");
    }
    for (const auto& [status, response] : find_key(*operation.definition, "responses")->items()) {
      const Json* real = test::resolved(document, response);
      ASSERT_NE(real, nullptr) << where << " " << status;
      if (const Json* content = find_key(*real, "content")) {
        for (const auto& [media, type] : content->items()) check(type, where + " " + status);
      }
    }
  }
  EXPECT_GT(checked, 150u);
}

// ---- Every example against the running server.

struct ExampleCase {
  std::string name;
  const Operation* operation;
  const Json* body;  // the example's value; nullptr for an operation without a body
  const Json* expect;
};

class ApiExamples : public ApiDocument {
 protected:
  std::vector<ExampleCase> cases(const std::vector<Operation>& operations) const {
    std::vector<ExampleCase> found;
    for (const Operation& operation : operations) {
      const Json* examples = find_path(*operation.definition,
                                       {"requestBody", "content", "application/json", "examples"});
      if (examples != nullptr) {
        for (const auto& [name, example] : examples->items()) {
          const Json* expect = find_key(example, "x-ondrel-test");
          EXPECT_NE(expect, nullptr) << operation.path << " " << name << " has no x-ondrel-test";
          if (expect != nullptr)
            found.push_back({name, &operation, find_key(example, "value"), expect});
        }
      } else if (const Json* expect = find_key(*operation.definition, "x-ondrel-test")) {
        found.push_back({"x-ondrel-test", &operation, nullptr, expect});
      } else {
        ADD_FAILURE() << operation.method << " " << operation.path
                      << " has no example the test can run";
      }
    }
    return found;
  }

  // A workshop of its own for one example, with the example's preconditions.
  std::string prepared_workshop(const Json& expect) const {
    const test::RawResponse created = server.json(
        "POST", "/api/workshops", {{"title", "示例工作坊"}, {"engine", {{"model", ""}}}});
    EXPECT_EQ(created.status, 200) << created.body;
    const std::string id = text_at(created.json(), {"workshop", "id"});
    if (const Json* given = find_key(expect, "given")) {
      for (const Json& name : *given) {
        const Json* precondition =
            find_path(document, {"x-ondrel-preconditions", name.get<std::string>()});
        EXPECT_NE(precondition, nullptr) << "no precondition " << name;
        if (precondition == nullptr) continue;
        for (const Json& request : *find_key(*precondition, "requests")) {
          std::string path = text_or(find_key(request, "path"));
          path.replace(path.find("{id}"), 4, id);
          const test::RawResponse done =
              server.json(text_or(find_key(request, "method")), path, *find_key(request, "body"));
          EXPECT_EQ(done.status, 200) << name << ": " << done.body;
        }
      }
    }
    return id;
  }

  std::string target(const ExampleCase& example, const std::string& workshop_id) const {
    const Json* given_path = find_key(*example.expect, "path");
    std::string target = example.operation->path;
    for (const auto& [name, fallback] : {std::pair<std::string, std::string>{"id", workshop_id},
                                         {"idx", "0"},
                                         {"card_idx", "0"}}) {
      const std::size_t at = target.find("{" + name + "}");
      if (at == std::string::npos) continue;
      target.replace(at, name.size() + 2,
                     given_path ? text_or(find_key(*given_path, name), fallback) : fallback);
    }
    if (const std::string* query = as_text(find_key(*example.expect, "query"))) {
      std::string filled = *query;
      if (const std::size_t at = filled.find("{closedPort}"); at != std::string::npos) {
        filled.replace(at, 12, std::to_string(closed.port()));
      }
      target += "?" + filled;
    }
    return target;
  }

  Json request_body(const ExampleCase& example) const {
    Json body = *example.body;
    if (const Json* pointers = find_key(*example.expect, "closedPorts")) {
      for (const Json& pointer : *pointers)
        body[Json::json_pointer(pointer.get<std::string>())] = closed.port();
    }
    return body;
  }

  // The reply against the document's response of its status and media type.
  void check_reply(const ExampleCase& example, const test::RawResponse& reply) const {
    const Json* response =
        find_path(*example.operation->definition, {"responses", std::to_string(reply.status)});
    ASSERT_NE(response, nullptr) << "status " << reply.status
                                 << " is not documented: " << reply.body.substr(0, 300);
    response = test::resolved(document, *response);
    const std::string* type = reply.header("Content-Type");
    if (type == nullptr) return;  // an empty reply
    const Json* media = find_path(*response, {"content", *type});
    ASSERT_NE(media, nullptr) << "the media type " << *type << " is not documented";
    if (*type != "application/json") return;
    const Json body = reply.json();
    if (const Json* schema = find_key(*media, "schema")) {
      EXPECT_EQ(schema_mismatch(document, *schema, body), std::nullopt);
    }
    if (const std::string* error = as_text(find_key(*example.expect, "error"))) {
      EXPECT_TRUE(test::matches_fixed_text(text_at(body, {"error"}), *error)) << reply.body;
    }
  }

  test::RefusingPort closed;
  test::TestServer server{test::ServerSetup{.env = test::documented_server_env()}};
};

TEST_F(ApiExamples, TheServerAnswersEveryExampleAsItSays) {
  const std::vector<Operation> all = operations();
  const std::vector<ExampleCase> examples = cases(all);
  EXPECT_GT(examples.size(), 60u);
  for (const ExampleCase& example : examples) {
    SCOPED_TRACE(example.operation->method + " " + example.operation->path + " example " +
                 example.name);
    const std::string id = prepared_workshop(*example.expect);
    const std::string path = target(example, id);
    const std::string method = upper(example.operation->method);
    const test::RawResponse reply = example.body != nullptr
                                        ? server.json(method, path, request_body(example))
                                        : server.request(method, path);
    EXPECT_EQ(reply.status, as_signed_integer(find_key(*example.expect, "status")).value_or(-1))
        << reply.body.substr(0, 500);
    check_reply(example, reply);
  }
}

}  // namespace
}  // namespace ondrel
