#pragma once

#include <memory>

#include "app/app_state.hpp"
#include "base/http_router.hpp"

namespace ondrel {

// The largest request body any route reads.
inline constexpr std::size_t kBodyLimit = 31'457'280;

// Every route of the API, in registration order, and the static fallback.
Router build_router(std::shared_ptr<const AppState> state);

}  // namespace ondrel
