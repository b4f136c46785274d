#include "main/static_files.hpp"

namespace ondrel {

Reply static_fallback_handler(const AppState&, std::string_view) {
  return text_reply(404, "Not Found (请先运行 npm run build)");
}

}  // namespace ondrel
