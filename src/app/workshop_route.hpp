#pragma once

// The one frame of every route that changes a stored workshop: load it (or
// answer the route's own not-found text), let the route check it, run the
// change on an object only, save it, write the snapshot where the route does,
// and reply with the saved document beside the route's own members. A failed
// save answers 500 with the save's text and writes no snapshot. The saves of
// one workshop run one at a time in its writer lock; a route that calls out
// runs more than once (see `WorkshopRoute`).

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/app_state.hpp"
#include "base/http_reply.hpp"
#include "base/json.hpp"

namespace ondrel {

// The document as it was just stored.
struct SavedWorkshop {
  const Json& document;        // with the `updatedAt` the save stamped
  std::string_view file_form;  // the bytes written
  // The snapshot's folder; empty when the route writes no snapshot.
  std::filesystem::path snapshot_folder;
};

// A route's part in the frame. `check` and `change` make up one run, and a
// run may be made up to three times, each on the document loaded afresh:
// first in the writer lock with every call out held back (failing at once);
// when a call was held back, again outside the lock with the calls going
// out; and last in the lock, each call answered by what the one before was
// told (CallJournal). Only the last run's outcome counts. So they work from
// the document, the request and their calls through `HttpClient::send` (a
// streamed call cannot be answered again); they keep nothing from one run to
// the next that the run does not set anew; and they change nothing but the
// document and the reply's members (no file, no process), since a run may be
// thrown away.
struct WorkshopRoute {
  // The 404 text when the workshop cannot be loaded.
  std::string_view not_found;
  // Write the workshop's snapshot after a successful save.
  bool snapshot = false;
  // A look at the loaded document, of whatever JSON kind, before anything
  // changes: gates, the checks of the input, and work that must see the
  // document unchanged (a report written by the model). Optional.
  std::function<Refusal(const Json& document)> check = {};
  // The change, run only when the document is an object (a document of
  // another kind goes on to the save, which refuses it for want of an `id`).
  // It may still refuse; its members join the reply. Optional.
  std::function<Refusal(Json& document, Json& members)> change = {};
  // Members that exist only once the document is stored; runs once, after
  // the save, still in the lock. Optional.
  std::function<void(const SavedWorkshop& saved, Json& members)> after_save = {};
};

// Loads the workshop `id` and runs the route on it.
Reply run_workshop_route(const AppState& state, std::string_view id, const WorkshopRoute& route);

// The frame from the save on, for a document that was not loaded (a new
// workshop); `members` are the reply's members beside "workshop".
Reply save_and_reply(const AppState& state, Json& document, const WorkshopRoute& route,
                     Json members = Json::object());

}  // namespace ondrel
