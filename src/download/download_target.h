#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace orvanta {

// The part of a decoded name that becomes the file name: the text after its last "\", "/" or
// ":". A part that names no file ("", ".", "..") is empty, so that the target is the download
// folder itself, which no file can replace: the run ends there with the file error.
std::string NamePart(std::string_view name);

// A name holding a control character (below U+0020, or U+007F) is not used as a file name.
bool HoldsControlCharacter(std::string_view name);

// Where a download of that name goes: the folder, the platform's separator (always, so a root
// folder gives two in a row) and the name part. Never outside the folder.
QString DownloadTargetPath(const QString& folder, std::string_view name);

} // namespace orvanta
