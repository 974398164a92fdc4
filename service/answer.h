#pragma once

#include "blob_store.h"
#include "file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Connection;

namespace orvanta::service {

enum class Route { UploadPage, UploadPost, Download };

// What a route answers, before it is written out: a page held in memory, or a slice of a stored
// file sent from its descriptor or read from the store as it goes out.
struct Answer {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string page;
    std::shared_ptr<const FileDescriptor> file;
    std::shared_ptr<BlobStream> stream; // the slice itself, opened already
    std::uint64_t offset = 0;           // of the slice in the file
    std::uint64_t length = 0;           // of the slice

    bool fromFile() const { return file || stream; }
    std::uint64_t size() const { return fromFile() ? length : page.size(); }
    // Up to `count` bytes of the body from `at`; a stream is read in order only.
    std::size_t read(std::uint64_t at, char* buffer, std::size_t count) const;
};

// Lets the test server bend the service's answers on purpose; the executable installs none.
class AnswerShaper {
public:
    virtual ~AnswerShaper() = default;
    // An answer in place of the route's own: the route then does nothing (an upload's body is
    // read and dropped).
    virtual std::optional<Answer> preempt(Route route) = 0;
    // Queues the answer on the connection, bent as told, or returns false to leave it to the
    // server. Called from the server's callbacks for that connection.
    virtual bool deliver(Route route, const Answer& answer, MHD_Connection* connection) = 0;
    // The server is about to stop: every connection the shaper holds back is let go now.
    virtual void releaseAll() = 0;
};

} // namespace orvanta::service
