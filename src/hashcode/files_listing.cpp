#include "files_listing.h"

#include "eight_bit_text.h"
#include "hashcode_codec.h"
#include "hashcode_pairs.h"

namespace orvanta {

namespace {
constexpr auto kCrLf = u"\r\n";
constexpr auto kListingHeader = u"That hashcode containing:";
} // namespace

QString FilesListing(const std::vector<std::string>& lines, std::string_view alphabet) {
    QString message = QString::fromUtf16(kListingHeader) + QString::fromUtf16(kCrLf);
    for (size_t pair = 0; pair < HashcodePairCount(lines.size()); ++pair)
        message += FromEightBit(HashcodeDecodeTwice(lines[NameLineIndex(pair)], alphabet)) +
                   QString::fromUtf16(kCrLf);
    return message;
}

} // namespace orvanta
