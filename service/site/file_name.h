#pragma once

#include <string>
#include <string_view>

namespace orvanta::service {

// The name a file is kept under: the sent file name without any folder part, whichever separator
// the sender's system uses ("/" or "\"). Raises SiteError when nothing usable is left, or the name
// holds control characters or is longer than a file system allows.
std::string StoredFileName(std::string_view sentName);

// Every byte outside the URL's unreserved characters as %XX, so that the name can sit in a link
// and in the answer's payload (never ' : | / % or white space).
std::string PercentEncoded(std::string_view bytes);

} // namespace orvanta::service
