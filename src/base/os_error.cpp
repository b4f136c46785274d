#include "base/os_error.hpp"

#include <cstring>

namespace ondrel {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace ondrel
