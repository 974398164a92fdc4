/*
 * Hashes a file in pieces of up to 256 KiB, so memory use does not grow with the file's size.
 */
#include "sha256_hex.h"

#include <array>
#include <fstream>

namespace orvanta::load {

std::optional<std::string> FileSha256Hex(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    service::Sha256 hash;
    std::array<char, 256 * 1024> buffer;
    // The last piece usually comes up short, which fails the read; its gcount() bytes still belong
    // in the hash.
    while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0)
        hash.update(std::string_view(buffer.data(), std::size_t(file.gcount())));
    if (file.bad())
        return std::nullopt;
    return hash.hexDigest();
}

} // namespace orvanta::load
