#include "hashcode_pairs.h"

#include "hashcode_codec.h"

namespace orvanta {

HashcodePair EncodeHashcodePair(std::string_view link, std::string_view name,
                                std::string_view alphabet) {
    return {HashcodeEncodeTwice(link, alphabet), HashcodeEncodeTwice(name, alphabet)};
}

std::string HashcodePairText(const HashcodePair& pair) {
    return pair.linkLine + '\n' + pair.nameLine + '\n';
}

std::vector<HashcodeEntry> DecodeHashcodePairs(const std::vector<std::string>& lines,
                                               std::string_view alphabet) {
    std::vector<HashcodeEntry> entries;
    for (std::size_t pair = 0; pair < HashcodePairCount(lines.size()); ++pair)
        entries.push_back({HashcodeDecodeTwice(lines[LinkLineIndex(pair)], alphabet),
                           HashcodeDecodeTwice(lines[NameLineIndex(pair)], alphabet)});
    return entries;
}

} // namespace orvanta
