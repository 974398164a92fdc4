// Any text decodes without failing; any bytes come back from one and from two passes.
#include "hashcode_codec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string decoded = HashcodeDecode(bytes);
    if (decoded.size() > size * 3 / 4)
        std::abort();

    const std::string once = HashcodeEncode(bytes);
    if (once.size() != (size * 4 + 2) / 3 || HashcodeDecode(once) != bytes)
        std::abort();
    if (HashcodeDecodeTwice(HashcodeEncodeTwice(bytes)) != bytes)
        std::abort();
    return 0;
}
