// The two answer fields a resuming download reads by hand: any text parses without failing, and
// what comes back is what the field can mean.
#include "content_range.h"
#include "repr_digest.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray field(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const std::optional<QByteArray> digest = ReprDigestSha256(field)) {
        if (digest->size() != 32 || !field.contains("sha-256=:"))
            std::abort();
    }
    if (const std::optional<ContentRange> range = ParseContentRange(field)) {
        if (range->last < range->first || (range->size && *range->size <= range->last))
            std::abort();
        // Written back in the canonical form, it reads the same.
        const QByteArray again =
            "bytes " + QByteArray::number(qulonglong(range->first)) + '-' +
            QByteArray::number(qulonglong(range->last)) + '/' +
            (range->size ? QByteArray::number(qulonglong(*range->size)) : QByteArray("*"));
        const std::optional<ContentRange> reread = ParseContentRange(again);
        if (!reread || reread->first != range->first || reread->last != range->last ||
            reread->size != range->size)
            std::abort();
    }
    if (const std::optional<uint64_t> size = UnsatisfiedRangeSize(field)) {
        if (!field.contains("*/"))
            std::abort();
    }
    return 0;
}
