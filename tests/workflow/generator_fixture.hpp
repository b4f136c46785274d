#pragma once

// A fake language model for the step content generators: every chat request
// is answered with the scripted content and recorded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "ollama/chat.hpp"
#include "support/fake_http_service.hpp"
#include "support/fake_ollama.hpp"

namespace ondrel::test {

class GeneratorTest : public ::testing::Test {
 protected:
  // A model name with blanks around it, which must be sent as it is.
  EngineSettings engine() const { return {" qwen3.5:4b ", ollama_.port()}; }
  // No model: only blanks, the ideographic space among them.
  EngineSettings blank_engine() const { return {" \u3000\t", ollama_.port()}; }

  void answer_with(const std::string& content) {
    ollama_.on("POST", "/api/chat", chat_reply(content));
  }
  void answer_with(FakeReply reply) { ollama_.on("POST", "/api/chat", std::move(reply)); }

  // One answer for the next chat request only, before the standing one.
  void answer_next(const std::string& content) {
    ollama_.push("POST", "/api/chat", chat_reply(content));
  }

  std::size_t calls() const { return ollama_.count("POST", "/api/chat"); }

  // The user prompts of every chat request so far, oldest first.
  std::vector<std::string> prompts() const {
    std::vector<std::string> sent;
    for (const FakeRequest& request : ollama_.requests()) {
      if (request.method != "POST" || request.path() != "/api/chat") continue;
      auto body = parse_json(request.body);
      sent.push_back(body.ok() ? text_at(*body, {"messages", std::size_t{1}, "content"}) : "");
    }
    return sent;
  }

  // The body of the last chat request; null when there was none.
  Json last_body() const {
    const auto request = ollama_.last("POST", "/api/chat");
    if (!request) return nullptr;
    auto body = parse_json(request->body);
    return body.ok() ? std::move(body).value() : Json(nullptr);
  }
  std::string last_prompt() const {
    return text_at(last_body(), {"messages", std::size_t{1}, "content"});
  }

  // Checks what every generator sends besides its prompt: the model as given,
  // the facilitator system prompt, its options and its schema.
  void expect_request(std::string_view options, std::string_view schema) const {
    const Json body = last_body();
    EXPECT_EQ(text_at(body, {"model"}), engine().model);
    EXPECT_EQ(text_at(body, {"messages", std::size_t{0}, "role"}), "system");
    EXPECT_EQ(text_at(body, {"messages", std::size_t{0}, "content"}), kExpectedSystemMessage);
    const Json* sent_options = find_key(body, "options");
    EXPECT_EQ(sent_options ? to_compact_json(*sent_options) : "", options);
    const Json* format = find_key(body, "format");
    EXPECT_EQ(format ? to_compact_json(*format) : "", schema);
  }

 private:
  FakeHttpService ollama_;
};

// Chat replies that fail the call itself: an error reported by the model, an
// HTTP error status, and a reply without an answer text.
inline std::vector<FakeReply> failed_calls() {
  return {chat_error_reply("model not found"), FakeReply::json(500, "{}"),
          FakeReply::json(200, "{\"done\":true}")};
}

// A compact JSON text for building answers in tables.
inline std::string compact(const Json& value) { return to_compact_json(value); }

// Storyboard panels titled "格 1" to "格 {count}", each with the description "d".
inline Json numbered_panels(int count) {
  Json panels = Json::array();
  for (int i = 1; i <= count; ++i) {
    panels.push_back({{"title", "格 " + std::to_string(i)}, {"desc", "d"}});
  }
  return panels;
}

}  // namespace ondrel::test
