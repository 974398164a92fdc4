#pragma once

#include <string_view>

namespace orvanta {

// The name of a local file: the text after the path's last "/", all of it when there is none.
// "\" and ":" are ordinary characters of a name here.
std::string_view FileNamePart(std::string_view path);

// "Content-Type: ..." for a file by its extension (from the path's last ".", when no "/"
// follows it), compared without regard to ASCII case; text/html for any other or none.
std::string_view ContentTypeLine(std::string_view path);

} // namespace orvanta
