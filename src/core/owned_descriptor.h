#pragma once

#include <utility>

namespace orvanta {

// An open POSIX file descriptor, closed when it goes: the one owner of the client's descriptors.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~OwnedDescriptor();
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(other.release()) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    explicit operator bool() const { return descriptor_ >= 0; }
    int get() const { return descriptor_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(descriptor_, -1); }
    // Closes it now: 0, or the errno of the close, which can be the first word of a failed write
    // (network file systems). Nothing open is no error.
    int close();

private:
    int descriptor_ = -1;
};

} // namespace orvanta
