#include "workflow/workshop_route.hpp"

#include <string>
#include <utility>

#include "store/workshop_store.hpp"

namespace ondrel {
namespace {

constexpr std::string_view kWorkshopKey = "workshop";

// The reply object with its members in sorted key order, "workshop" among
// them written from the bytes just saved instead of serialising the document
// a second time. The reply of a large document is megabytes: it is written
// into one buffer, sized once from the saved bytes and the other members.
Reply saved_document_reply(const Json& members, std::string_view file_form) {
  std::size_t size = 2 + kWorkshopMemberPrefix.size() + file_form.size();
  for (const auto& [key, value] : members.items()) {
    size += key.size() + 4 + compact_json_size_hint(value);
  }
  std::string body;
  body.reserve(size);
  body += '{';
  bool workshop_written = false;
  const auto write_workshop_member = [&] {
    if (body.size() > 1) body += ',';
    append_saved_workshop_member(body, file_form);
    workshop_written = true;
  };
  for (const auto& [key, value] : members.items()) {
    if (key == kWorkshopKey) continue;  // the saved document has that key
    if (!workshop_written && key > kWorkshopKey) write_workshop_member();
    if (body.size() > 1) body += ',';
    append_compact_json(body, Json(key));
    body += ':';
    append_compact_json(body, value);
  }
  if (!workshop_written) write_workshop_member();
  body += '}';
  return json_text_reply(std::move(body));
}

}  // namespace

Reply run_workshop_route(const AppState& state, std::string_view id, const WorkshopRoute& route) {
  std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) return api_error(404, route.not_found);
  if (route.check) {
    if (Refusal refusal = route.check(*document)) return std::move(*refusal);
  }
  Json members = Json::object();
  if (route.change && document->is_object()) {
    if (Refusal refusal = route.change(*document, members)) return std::move(*refusal);
  }
  return save_and_reply(state, *document, route, std::move(members));
}

Reply save_and_reply(const AppState& state, Json& document, const WorkshopRoute& route,
                     Json members) {
  const Result<std::string> saved = save_workshop(*state.store, document);
  if (!saved) return api_error_owned(500, saved.error());
  SavedWorkshop stored{.document = document, .file_form = *saved, .snapshot_folder = {}};
  if (route.snapshot) stored.snapshot_folder = export_snapshot(*state.store, document, *saved);
  if (route.after_save) route.after_save(stored, members);
  return saved_document_reply(members, *saved);
}

}  // namespace ondrel
