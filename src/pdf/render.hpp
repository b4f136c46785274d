#pragma once

// Printing one HTML page to PDF with the local browser.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "pdf/renders.hpp"

namespace ondrel {

// How long an export may wait for its turn and the browser may take, together,
// before the browser is killed and the export fails.
inline constexpr std::chrono::seconds kBrowserTimeLimit{120};

// The page with <base href="`base_url`"> right after its first "<head>", so
// that its relative links resolve against the server; unchanged when it
// already has a base element or no plain "<head>" tag.
std::string with_base_element(std::string_view html, std::string_view base_url);

// The PDF's bytes, or the message the export answers with. Blocks while it
// waits for a slot among `renders` and for the browser's whole run, both
// within `limit`; the browser fetches the page from `base_url`, this server's
// own address. Every temporary file it made is gone when it returns.
Result<std::string> render_pdf_blocking(PdfRenders& renders, std::string_view html,
                                        std::string_view base_url,
                                        std::chrono::seconds limit = kBrowserTimeLimit);

}  // namespace ondrel
