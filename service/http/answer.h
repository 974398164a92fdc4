#pragma once

#include "file_descriptor.h"
#include "wake.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::service {

// Bytes of an answer's body that come as they are read, such as a slice of a remote file.
class BodyStream {
public:
    static constexpr std::size_t kLater = SIZE_MAX;

    virtual ~BodyStream() = default;
    // Up to `capacity` bytes, 0 at the end, or kLater when none are there yet: `wake` is then
    // called once more have come. Raises when the bytes stop coming.
    virtual std::size_t read(char* into, std::size_t capacity, const Wake& wake) = 0;
};

// What a route answers, before it is written out: a page held in memory, or a slice of a stored
// file sent from its descriptor or read from the store as it goes out.
struct Answer {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string page;
    std::shared_ptr<const FileDescriptor> file;
    std::shared_ptr<BodyStream> stream; // the slice itself, opened already
    std::uint64_t offset = 0;           // of the slice in the file
    std::uint64_t length = 0;           // of the slice

    bool fromFile() const { return file || stream; }
    std::uint64_t size() const { return fromFile() ? length : page.size(); }
    // Up to `count` bytes of the body from `at`; a stream is read in order only, and may give
    // BodyStream::kLater as its read() does.
    std::size_t read(
        std::uint64_t at, char* buffer, std::size_t count, const Wake& wake = [] {}) const;
};

} // namespace orvanta::service
