#pragma once

// The name under which an exported PDF is offered and copied.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ondrel {

inline constexpr std::string_view kDefaultExportName = "ondrel-export.pdf";

// From the request's `filename` (the default when it is missing or not a
// string): trimmed, each of / \ : * ? " < > | and each control character
// made "_", never empty, ending in ".pdf" in some letter case.
std::string export_file_name(const Json* filename);

// The Content-Disposition of the download: the fixed ASCII name, and the
// export name percent-encoded in the extended parameter.
std::string export_content_disposition(std::string_view export_name);

}  // namespace ondrel
