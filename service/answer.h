#pragma once

#include "file_descriptor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace httplib {
struct Response;
}

namespace orvanta::service {

enum class Route { UploadPage, UploadPost, Download };

// What a route answers, before it is written out: a page held in memory, or a stored file read
// from disk as it is sent.
struct Answer {
    int status = 200;
    std::string contentType;
    std::string page;
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t fileSize = 0;

    std::uint64_t size() const { return file ? fileSize : page.size(); }
    // Up to `length` bytes of the body from `offset`.
    std::size_t read(std::uint64_t offset, char* buffer, std::size_t length) const;
};

// Lets the test server bend the service's answers on purpose; the executable installs none.
class AnswerShaper {
public:
    virtual ~AnswerShaper() = default;
    // Answers in place of the route when it returns true: the route then does nothing (an
    // upload's body is read and dropped).
    virtual bool preempt(Route route, httplib::Response& response) = 0;
    virtual void deliver(Route route, const Answer& answer, httplib::Response& response) = 0;
};

inline constexpr std::size_t SendChunk = 64 * 1024;

// Writes the answer as it is: a page whole, a file in chunks from disk, with its Content-Length.
// A file's transfer breaks off once `stopping` is set.
void WriteAnswer(const Answer& answer, httplib::Response& response,
                 const std::atomic<bool>& stopping);

} // namespace orvanta::service
