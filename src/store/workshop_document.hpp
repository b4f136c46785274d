#pragma once

#include <string_view>

#include "base/json.hpp"

namespace ondrel {

// A new workshop: id "ws-" and 8 random hexadecimal digits, six identical
// steps, ten empty card slots in each of `drafts` and `saved`, an empty
// report and the default engine. Title, team name and members are trimmed.
// Nothing is stored.
Json new_workshop_document(std::string_view title, std::string_view team_name,
                           std::string_view members);

}  // namespace ondrel
