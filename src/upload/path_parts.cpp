/*
 * Works on the path's text alone and never touches the disk, so the content type comes from the
 * name, not from the file's bytes.
 */
#include "path_parts.h"

#include "ascii_text.h"

#include <array>

namespace orvanta {

namespace {

constexpr char kSeparator = '/';
constexpr std::string_view kExtensionStops = "./";

struct ContentTypeRow {
    std::string_view extension;
    std::string_view line;
};

constexpr std::array<ContentTypeRow, 4> kContentTypes = {{
    {".JPG", "Content-Type: image/pjpeg"},
    {".JPEG", "Content-Type: image/pjpeg"},
    {".PNG", "Content-Type: image/x-png"},
    {".PDF", "Content-Type: application/pdf"},
}};
constexpr std::string_view kDefaultContentType = "Content-Type: text/html";

} // namespace

std::string_view FileNamePart(std::string_view path) {
    // A path ending in "/" gives an empty name.
    const size_t separator = path.rfind(kSeparator);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view ContentTypeLine(std::string_view path) {
    // Whichever of "." and "/" comes last decides: in "a.png/b" it is the "/", so the dot belongs
    // to a folder and the default applies.
    const size_t last = path.find_last_of(kExtensionStops);
    if (last == std::string_view::npos || path[last] != '.')
        return kDefaultContentType;
    // The dot stays in the extension, as in the table's rows.
    const std::string_view extension = path.substr(last);
    for (const ContentTypeRow& row : kContentTypes)
        if (SameIgnoringAsciiCase(extension, row.extension))
            return row.line;
    return kDefaultContentType;
}

} // namespace orvanta
