#pragma once

#include <cstddef>
#include <string_view>

namespace orvanta::service {

// Bytes in pages of their own, mapped when made and given back to the system the moment they go:
// only what was written is resident. Freed large buffers from malloc stay in its heap instead,
// and a process holding many at a time would keep its highest mark for good.
class PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(std::size_t capacity);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // As many of `bytes` as there is room for; how many that was.
    std::size_t append(std::string_view bytes);
    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // Empty again: its pages stay mapped for what is written next, but the system may take them
    // back while memory is short (a page it took comes back cleared when written).
    void clear();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace orvanta::service
