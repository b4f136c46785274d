#pragma once

#include "base/http_reply.hpp"

namespace ondrel {

// The answer of a route whose handler is still being built.
inline Reply not_implemented() { return api_error(501, "尚未实现"); }

}  // namespace ondrel
