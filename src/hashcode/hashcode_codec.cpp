#include "hashcode_codec.h"

#include <array>

namespace orvanta {

namespace {

constexpr int kNotInTable = -1;

std::array<int, 256> positionsOf(std::string_view alphabet) {
    std::array<int, 256> positions;
    positions.fill(kNotInTable);
    for (size_t i = 0; i < alphabet.size() && i < 64; ++i)
        positions[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return positions;
}

} // namespace

std::string HashcodeEncode(std::string_view bytes, std::string_view alphabet) {
    std::string result;
    result.reserve((bytes.size() * 4 + 2) / 3);
    unsigned buffer = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            result += alphabet[(buffer >> count) & 0x3F];
            buffer &= (1u << count) - 1;
        }
    }
    if (count > 0)
        result += alphabet[(buffer << (6 - count)) & 0x3F];
    return result;
}

std::string HashcodeDecode(std::string_view text, std::string_view alphabet) {
    const std::array<int, 256> positions = positionsOf(alphabet);
    std::string result;
    result.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int count = 0;
    for (unsigned char character : text) {
        const int position = positions[character];
        if (position == kNotInTable)
            break;
        buffer = (buffer << 6) | unsigned(position);
        count += 6;
        if (count >= 8) {
            count -= 8;
            result += static_cast<char>((buffer >> count) & 0xFF);
            buffer &= (1u << count) - 1;
        }
    }
    return result;
}

std::string HashcodeEncodeTwice(std::string_view bytes, std::string_view alphabet) {
    return HashcodeEncode(HashcodeEncode(bytes, alphabet), alphabet);
}

std::string HashcodeDecodeTwice(std::string_view text, std::string_view alphabet) {
    return HashcodeDecode(HashcodeDecode(text, alphabet), alphabet);
}

} // namespace orvanta
