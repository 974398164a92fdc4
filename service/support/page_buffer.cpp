#include "page_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace orvanta::service {

PageBuffer::PageBuffer(std::size_t capacity) : capacity_(capacity) {
    if (capacity_ == 0)
        return;
    void* pages =
        ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char*>(pages);
}

PageBuffer::~PageBuffer() {
    if (data_)
        ::munmap(data_, capacity_);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        PageBuffer gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void PageBuffer::clear() {
    if (data_)
        ::madvise(data_, capacity_, MADV_FREE);
    size_ = 0;
}

std::size_t PageBuffer::append(std::string_view bytes) {
    const std::size_t taken = std::min(bytes.size(), capacity_ - size_);
    if (taken == 0) // an empty buffer's view has no address to copy from
        return 0;
    std::memcpy(data_ + size_, bytes.data(), taken);
    size_ += taken;
    return taken;
}

} // namespace orvanta::service
