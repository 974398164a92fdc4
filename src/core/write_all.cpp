#include "write_all.h"

#include <cerrno>
#include <unistd.h>

namespace orvanta {

int WriteAll(int descriptor, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t result = write(descriptor, data, size);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return errno;
        data += result;
        size -= size_t(result);
    }
    return 0;
}

} // namespace orvanta
