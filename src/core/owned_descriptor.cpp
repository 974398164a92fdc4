#include "owned_descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace orvanta {

OwnedDescriptor::~OwnedDescriptor() {
    close();
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = other.release();
    }
    return *this;
}

int OwnedDescriptor::close() {
    if (descriptor_ < 0)
        return 0;
    return ::close(release()) == 0 ? 0 : errno;
}

} // namespace orvanta
