#include "tls_key_pair.h"

#include "private_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvanta::service {

namespace {

std::string Contents(const std::filesystem::path& file, const std::string& what) {
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw std::invalid_argument("cannot read the " + what + " " + file.string());
    std::string contents{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (input.bad())
        throw std::invalid_argument("cannot read the " + what + " " + file.string());
    if (contents.empty())
        throw std::invalid_argument("the " + what + " " + file.string() + " is empty");
    return contents;
}

} // namespace

TlsKeyPair ReadTlsKeyPair(const std::filesystem::path& certificate,
                          const std::filesystem::path& key) {
    RequireOwnerOnly(key, "TLS key file");
    return TlsKeyPair{Contents(certificate, "TLS certificate file"), Contents(key, "TLS key file")};
}

} // namespace orvanta::service
