#pragma once

#include <string>
#include <string_view>

namespace ondrel {

// The standard reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(unsigned status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_with_reason(unsigned status);

// A status from 200 to 299: the peer did what was asked.
constexpr bool is_success_status(unsigned status) { return status >= 200 && status <= 299; }

}  // namespace ondrel
