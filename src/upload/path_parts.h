#pragma once

#include <string_view>

// The text after a path's last folder separator: "\" and ":" as the queue's paths were written
// where the program comes from, and "/" as this system writes them. All of it when there is none.
std::string_view FileNamePart(std::string_view path);

// "Content-Type: ..." for a file by its extension (from the path's last ".", when no separator
// follows it), compared without regard to ASCII case; text/html for any other or none.
std::string_view ContentTypeLine(std::string_view path);
