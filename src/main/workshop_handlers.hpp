/*
 * Declares the functions that answer requests to list, create, read, update and delete workshops;
 * each gets the shared app state and returns a finished Reply.
 */
#pragma once

#include <string>

#include "base/http_reply.hpp"
#include "base/json.hpp"
#include "app/app_state.hpp"

namespace ondrel {

Reply list_workshops_handler(const AppState& state);
Reply create_workshop_handler(const AppState& state, const Json& body);
Reply get_workshop_handler(const AppState& state, const std::string& id);
Reply update_workshop_handler(const AppState& state, const std::string& id, const Json& body);
Reply delete_workshop_handler(const AppState& state, const std::string& id);

}  // namespace ondrel
