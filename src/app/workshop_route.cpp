#include "app/workshop_route.hpp"

#include <string>
#include <utility>

#include "base/call_journal.hpp"
#include "base/text.hpp"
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

// One run of the route on the workshop as its file holds it now: a refusal,
// or the changed document and the reply's members, still to be saved.
struct RouteRun {
  Refusal refusal;
  Json document;
  Json members = Json::object();
};

RouteRun run_route(const AppState& state, std::string_view id, const WorkshopRoute& route,
                   CallJournal& journal) {
  const CallJournal::Scope calls(journal);
  RouteRun run;
  std::optional<Json> document = load_workshop(*state.store, id);
  if (!document) {
    run.refusal = api_error(404, route.not_found);
    return run;
  }
  run.document = std::move(*document);
  if (route.check) {
    if (Refusal refusal = route.check(run.document)) {
      run.refusal = std::move(refusal);
      return run;
    }
  }
  if (route.change && run.document.is_object())
    run.refusal = route.change(run.document, run.members);
  return run;
}

// Saves the document the caller holds the writer lock of, writes its
// snapshot where the route asks, and replies.
Reply save_locked(const AppState& state, Json& document, const WorkshopRoute& route, Json members) {
  const Result<std::string> saved = save_workshop(*state.store, document);
  if (!saved) return api_error_owned(500, saved.error());
  SavedWorkshop stored{.document = document, .file_form = *saved, .snapshot_folder = {}};
  if (route.snapshot) stored.snapshot_folder = export_snapshot(*state.store, document, *saved);
  if (route.after_save) route.after_save(stored, members);
  return saved_document_reply(members, *saved);
}

Reply finish(const AppState& state, const WorkshopRoute& route, RouteRun& run) {
  if (run.refusal) return std::move(*run.refusal);
  return save_locked(state, run.document, route, std::move(run.members));
}

}  // namespace

Reply run_workshop_route(const AppState& state, std::string_view id, const WorkshopRoute& route) {
  WorkshopStore& store = *state.store;
  {
    // Most routes ask nothing of another process: they run once, in the
    // workshop's writer lock, and are saved.
    CallJournal held_back(CallJournal::Mode::hold_back);
    const PathLocks::Lock lock = lock_workshop(store, id);
    RouteRun run = run_route(state, id, route, held_back);
    if (!held_back.held_back_a_call()) return finish(state, route, run);
  }
  // A route that waits on the language model or an engine asks from the
  // document as it is now, without the lock, so that other saves of the
  // workshop go on meanwhile; then it runs again in the lock on the document
  // as those saves left it, answered by what it was told, and is saved.
  CallJournal answers(CallJournal::Mode::record);
  RouteRun asked = run_route(state, id, route, answers);
  if (asked.refusal) return std::move(*asked.refusal);
  answers.replay_from_start();
  const PathLocks::Lock lock = lock_workshop(store, id);
  RouteRun run = run_route(state, id, route, answers);
  return finish(state, route, run);
}

Reply save_and_reply(const AppState& state, Json& document, const WorkshopRoute& route,
                     Json members) {
  const PathLocks::Lock lock = lock_workshop(*state.store, text_or(find_key(document, "id")));
  return save_locked(state, document, route, std::move(members));
}

}  // namespace ondrel
