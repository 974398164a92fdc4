#include "content_length.h"

#include "answer_head.h"

namespace orvanta {

namespace {
constexpr int64_t kUnknownLengthTotal = 1025;
constexpr int64_t kUnreadableLengthTotal = -1;
} // namespace

std::optional<uint64_t> ParseContentLength(std::string_view text) {
    return ContentLengthValue(QByteArrayView(text.data(), qsizetype(text.size())));
}

int64_t DisplayTotal(const std::optional<std::string>& header) {
    if (!header)
        return kUnknownLengthTotal;
    const auto length = ParseContentLength(*header);
    return length ? int64_t(*length) : kUnreadableLengthTotal;
}

uint64_t ShownTotal(int64_t total) {
    return total < 0 ? uint64_t(uint32_t(total)) : uint64_t(total);
}

} // namespace orvanta
