#include "files_listing.h"

#include "eight_bit_text.h"
#include "hashcode_codec.h"

namespace orvanta {

namespace {
constexpr auto kCrLf = u"\r\n";
constexpr auto kListingHeader = u"That hashcode containing:";
} // namespace

QString FilesListing(const std::vector<std::string>& lines, std::string_view alphabet) {
    QString message = QString::fromUtf16(kListingHeader) + QString::fromUtf16(kCrLf);
    for (size_t i = 1; i < lines.size(); i += 2)
        message +=
            FromEightBit(HashcodeDecodeTwice(lines[i], alphabet)) + QString::fromUtf16(kCrLf);
    return message;
}

} // namespace orvanta
