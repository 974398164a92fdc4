#include "files_listing.h"

#include "eight_bit_text.h"
#include "hashcode_codec.h"
#include "hashcode_pairs.h"
#include "hashcode_texts.h"

namespace orvanta {

QString FilesListing(const std::vector<std::string>& lines, std::string_view alphabet) {
    const QString lineEnd = QString::fromUtf8(ListingLineEnd);
    QString message = QString::fromUtf8(ListingHeader) + lineEnd;
    for (size_t pair = 0; pair < HashcodePairCount(lines.size()); ++pair)
        message +=
            FromEightBit(HashcodeDecodeTwice(lines[NameLineIndex(pair)], alphabet)) + lineEnd;
    return message;
}

} // namespace orvanta
