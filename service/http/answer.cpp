#include "answer.h"

#include <algorithm>
#include <cstring>

namespace orvanta::service {

std::size_t Answer::read(std::uint64_t at, char* buffer, std::size_t count,
                         const Wake& wake) const {
    if (at >= size())
        return 0;
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(count, size() - at));
    if (file)
        return file->readAt(offset + at, buffer, wanted);
    if (stream)
        return stream->read(buffer, wanted, wake);
    std::memcpy(buffer, page.data() + at, wanted);
    return wanted;
}

} // namespace orvanta::service
