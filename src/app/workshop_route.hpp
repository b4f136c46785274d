#pragma once

// The one frame of every route that changes a stored workshop: load it (or
// answer the route's own not-found text), let the route check it, run the
// change on an object only, save it, write the snapshot where the route does,
// and reply with the saved document beside the route's own members. A failed
// save answers 500 with the save's text and writes no snapshot.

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

struct WorkshopRoute {
  // The 404 text when the workshop cannot be loaded.
  std::string_view not_found;
  // Write the workshop's snapshot after a successful save.
  bool snapshot = false;
  // A look at the loaded document, of whatever JSON kind, before anything
  // changes: gates and the checks of the input. Optional.
  std::function<Refusal(const Json& document)> check = {};
  // The change, run only when the document is an object (a document of
  // another kind goes on to the save, which refuses it for want of an `id`).
  // It may still refuse; its members join the reply. Optional.
  std::function<Refusal(Json& document, Json& members)> change = {};
  // Members that exist only once the document is stored. Optional.
  std::function<void(const SavedWorkshop& saved, Json& members)> after_save = {};
};

// Loads the workshop `id` and runs the route on it.
Reply run_workshop_route(const AppState& state, std::string_view id, const WorkshopRoute& route);

// The frame from the save on, for a document that was not loaded (a new
// workshop); `members` are the reply's members beside "workshop".
Reply save_and_reply(const AppState& state, Json& document, const WorkshopRoute& route,
                     Json members = Json::object());

}  // namespace ondrel
