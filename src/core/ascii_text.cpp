#include "ascii_text.h"

#include <QByteArray>
#include <algorithm>
#include <charconv>

namespace orvanta {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (IsAsciiDigit(c))
        return c - '0';
    const char lower = AsciiLower(c);
    return lower - 'a' + 10;
}

QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    const char lower = AsciiLower(c);
    return IsAsciiDigit(c) || (lower >= 'a' && lower <= 'f');
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           SameIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimAsciiSpace(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t largest) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsAsciiDigit))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > largest)
        return std::nullopt;
    return value;
}

std::string HexText(std::string_view bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        text += kLowerHex[byte >> 4];
        text += kLowerHex[byte & 0x0F];
    }
    return text;
}

std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char byte)) {
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const unsigned char byte : bytes) {
        if (keep(byte)) {
            encoded += char(byte);
        } else {
            encoded += '%';
            encoded += kUpperHex[byte >> 4];
            encoded += kUpperHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2]))
            return std::nullopt;
        decoded += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

std::string Base64(std::string_view bytes) {
    return Bytes(bytes).toBase64().toStdString();
}

std::optional<std::string> FromBase64(std::string_view text) {
    // Qt's strict mode takes a text without its padding, as structured fields want, but also a
    // lone last character, which carries no byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(Bytes(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

} // namespace orvanta
