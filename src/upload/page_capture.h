#pragma once

#include <optional>
#include <string>

namespace orvanta {

class TWebBrowser;

// The markup of the document the browser shows, from its root element, as 8-bit text: what the
// upload road scrapes and harvests. Nothing when the browser has no document yet. Raises "The page
// shown has no body element".
std::optional<std::string> CapturedPageText(const TWebBrowser& browser);

} // namespace orvanta
