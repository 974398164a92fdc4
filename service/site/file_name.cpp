#include "file_name.h"

#include "site_error.h"
#include "site_texts.h"

#include <algorithm>
#include <cstddef>

namespace orvanta::service {

namespace {

constexpr std::size_t kLongestName = 255;

bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

bool IsUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

} // namespace

std::string StoredFileName(std::string_view sentName) {
    const std::size_t separator = sentName.find_last_of("/\\");
    const std::string_view name =
        separator == std::string_view::npos ? sentName : sentName.substr(separator + 1);
    if (name.empty() || name == "." || name == "..")
        throw SiteError(SiteFailureKind::BadRequest, texts::NoFileName);
    if (std::any_of(name.begin(), name.end(), [](char c) { return IsControl(c); }))
        throw SiteError(SiteFailureKind::BadRequest, texts::ControlCharacterInName);
    if (name.size() > kLongestName)
        throw SiteError(SiteFailureKind::BadRequest, texts::NameTooLong);
    return std::string(name);
}

std::string PercentEncoded(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (unsigned char byte : bytes) {
        if (IsUnreserved(byte)) {
            encoded.push_back(char(byte));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace orvanta::service
