#include "main/handlers.hpp"

#include <cerrno>
#include <string_view>

#include "app/workshop_route.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "store/workshop_document.hpp"
#include "store/workshop_list.hpp"
#include "store/workshop_store.hpp"

namespace ondrel {
namespace {

// 404 of the routes of the whole document (read and update); the routes of
// its stages answer kStageRoutesWorkshopNotFound.
constexpr std::string_view kDocumentRoutesWorkshopNotFound = "未找到对应的工作坊";
constexpr std::string_view kTeamTitleTemplate = "{} · 设计思维工作坊";
constexpr std::string_view kNumberedTitleTemplate = "设计思维工作坊 · 第 {} 轮";

// The current workshop and the list; a workshop that the first creates is in
// the list too.
Reply list_reply(const AppState& state) {
  std::vector<Json> summaries = list_workshop_summaries(*state.store);
  // Members in sorted order; the workshop's text as the store gives it.
  std::string body = "{\"active\":" + current_or_new_workshop(*state.store, summaries);
  body += ",\"workshops\":";
  body += to_compact_json(Json(std::move(summaries)));
  body += '}';
  return json_text_reply(std::move(body));
}

// The trimmed text of a body key; "" when absent or not text.
std::string trimmed_text(const Json& body, std::string_view key) {
  const std::string* text = as_text(find_key(body, key));
  return text ? trim(*text) : std::string();
}

// The engine keys of a create or update body. The port is taken as the
// integer sent, without a range check; the model exactly as sent, blanks and
// all. `document` must be an object; an `engine` that is not an object is
// replaced by an empty one before a key is set.
void apply_engine_settings(Json& document, const Json& body) {
  const auto port = as_non_negative_integer(find_path(body, {"engine", "port"}));
  const std::string* model = as_text(find_path(body, {"engine", "model"}));
  if (!port && model == nullptr) return;
  Json& engine = ensure_object_member(document, "engine");
  if (port) engine["port"] = *port;
  if (model != nullptr) engine["model"] = *model;
}

// Create and update answer with the saved document and the list taken
// afterwards, which shows the saved workshop too.
WorkshopRoute listing_route(const AppState& state) {
  WorkshopRoute route{.not_found = kDocumentRoutesWorkshopNotFound};
  route.after_save = [&state](const SavedWorkshop&, Json& members) {
    members["workshops"] = list_workshop_summaries(*state.store);
  };
  return route;
}

}  // namespace

Reply list_workshops_handler(const AppState& state) { return list_reply(state); }

Reply create_workshop_handler(const AppState& state, const Json& body) {
  const std::string team_name = trimmed_text(body, "teamName");
  const std::string members = trimmed_text(body, "members");
  std::string title = trimmed_text(body, "title");
  if (title.empty() && !team_name.empty()) {
    title = fill_template(kTeamTitleTemplate, {team_name});
  } else if (title.empty()) {
    // Numbered by what the list shows before the new workshop exists.
    const std::string number = std::to_string(list_workshop_summaries(*state.store).size() + 1);
    title = fill_template(kNumberedTitleTemplate, {number});
  }

  Json document = new_workshop_document(title, team_name, members);
  if (!give_unused_workshop_id(*state.store, document)) {
    return api_error_owned(500, os_error_text(EEXIST));
  }
  apply_engine_settings(document, body);
  return save_and_reply(state, document, listing_route(state));
}

Reply get_workshop_handler(const AppState& state, const std::string& id) {
  // Megabytes for a workshop with photos: the reply is written in one buffer.
  std::string body = "{";
  body += kWorkshopMemberPrefix;
  if (!append_workshop_compact(*state.store, id, body)) {
    return api_error(404, kDocumentRoutesWorkshopNotFound);
  }
  body += '}';
  return json_text_reply(std::move(body));
}

Reply update_workshop_handler(const AppState& state, const std::string& id, const Json& body) {
  WorkshopRoute route = listing_route(state);
  route.change = [&body](Json& document, Json&) -> Refusal {
    if (const std::string* title = as_text(find_key(body, "title")); title && !is_blank(*title)) {
      document["title"] = trim(*title);
    }
    if (const std::string* team_name = as_text(find_key(body, "teamName"))) {
      document["teamName"] = trim(*team_name);
    }
    if (const std::string* members = as_text(find_key(body, "members"))) {
      document["members"] = trim(*members);
    }
    apply_engine_settings(document, body);
    return std::nullopt;
  };
  return run_workshop_route(state, id, route);
}

Reply delete_workshop_handler(const AppState& state, const std::string& id) {
  remove_workshop(*state.store, id);
  return list_reply(state);
}

}  // namespace ondrel
