#pragma once

#include "file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::service {

// Bytes of an answer's body that come as they are read, such as a slice of a remote file.
// read() gives 0 at the end and raises when the bytes stop coming.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    virtual std::size_t read(char* into, std::size_t capacity) = 0;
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
    // Up to `count` bytes of the body from `at`; a stream is read in order only.
    std::size_t read(std::uint64_t at, char* buffer, std::size_t count) const;
};

} // namespace orvanta::service
