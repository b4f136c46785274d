#pragma once

// The fixed markdown project report, used whenever no accepted model answer
// exists: six chapters, 24 sections, 36 places filled from the workshop.

#include <string>

#include "base/json.hpp"
#include "workflow/project_report.hpp"

namespace ondrel {

// The template with its slots filled from the document's step fields, the
// basics and the three report facts, each value inserted unchanged. The text
// ends with the last body line, without a final line feed.
std::string fill_report_template(const Json& document, const ReportBasics& basics);

}  // namespace ondrel
