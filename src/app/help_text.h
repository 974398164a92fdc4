#pragma once

#include <array>

namespace orvanta {

// The help box's lines, in order; the empty line before the product caption belongs to it.
inline constexpr std::array<const char*, 12> HelpText = {
    "Use CTRL to multiple select files!",
    "Files, after upload, will be available for 30 days ",
    "from",
    "last download!",
    "Keep the hashcode safe!",
    "Remember!",
    "There is no upload progress bar!",
    "When all procedures done, program will",
    "show message!",
    "Please do not upload porn or malware",
    "",
    "Orvanta File Uploader/Downloader",
};

} // namespace orvanta
