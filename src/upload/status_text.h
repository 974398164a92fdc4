#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The browser's status text as the hidden status label shows it: every brandWord becomes
// "plorn", then every "http://" + the host's first label + "." goes; both match case exactly.
std::string RewriteStatusText(std::string text, std::string_view brandWord,
                              std::string_view serviceHost);

} // namespace orvanta
