#include "download_target.h"

#include "eight_bit_text.h"

#include <QDir>

namespace orvanta {

std::string NamePart(std::string_view name) {
    const size_t separator = name.find_last_of("\\/:");
    const std::string_view part =
        separator == std::string_view::npos ? name : name.substr(separator + 1);
    if (part == "." || part == "..")
        return {};
    return std::string(part);
}

bool HoldsControlCharacter(std::string_view name) {
    for (const unsigned char byte : name)
        if (byte < 0x20 || byte == 0x7F)
            return true;
    return false;
}

QString DownloadTargetPath(const QString& folder, std::string_view name) {
    return folder + QDir::separator() + FromEightBit(NamePart(name));
}

} // namespace orvanta
