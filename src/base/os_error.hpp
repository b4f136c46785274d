#pragma once

#include <string>

namespace ondrel {

// "<strerror text> (os error <errno>)", as every file and process error reads.
std::string os_error_text(int error_number);

}  // namespace ondrel
