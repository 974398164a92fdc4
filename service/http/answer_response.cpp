#include "answer_response.h"

#include "delivery.h"
#include "filled_text.h"
#include "http_error.h"
#include "http_texts.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace orvanta::service {

namespace {

constexpr std::size_t kStreamBlock = 256 * 1024;
// A slice up to this long is read into the answer and goes out with the header in one send; sent
// from its descriptor it would take a copy of the descriptor, a send for the header and a
// sendfile, which for a small file cost more than the bytes.
constexpr std::uint64_t kReadIntoAnswer = 16 * 1024;

struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
};

MHD_Response* ResponseReadFrom(const FileDescriptor& file, std::uint64_t offset,
                               std::size_t length) {
    std::unique_ptr<char, Free> bytes(static_cast<char*>(std::malloc(length)));
    if (!bytes)
        throw std::bad_alloc();
    if (file.readAt(offset, bytes.get(), length) != length)
        throw std::runtime_error("Cannot answer from a file: it is shorter than its index says");
    MHD_Response* response =
        MHD_create_response_from_buffer(length, bytes.get(), MHD_RESPMEM_MUST_FREE);
    if (response)
        bytes.release();
    return response;
}

// A stream as a response's body, and how its connection waits for the stream's next bytes.
struct StreamedBody {
    std::shared_ptr<BodyStream> stream;
    std::shared_ptr<RequestPause> pause;
};

// A stream with no bytes yet suspends the connection: libmicrohttpd asks again once it is
// resumed, rather than a worker waiting for the bytes.
ssize_t ReadStream(void* body, std::uint64_t, char* buffer, std::size_t capacity) {
    auto& streamed = *static_cast<StreamedBody*>(body);
    const Wake wake = [pause = streamed.pause] { pause->wake(); };
    try {
        for (;;) {
            const std::size_t read = streamed.stream->read(buffer, capacity, wake);
            if (read != BodyStream::kLater)
                return read == 0 ? MHD_CONTENT_READER_END_OF_STREAM : ssize_t(read);
            switch (streamed.pause->suspend()) {
            case RequestPause::Outcome::Suspended:
                return 0;
            case RequestPause::Outcome::Closing:
                return MHD_CONTENT_READER_END_WITH_ERROR;
            case RequestPause::Outcome::GoOn:
                break;
            }
        }
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Download broken off: %s\n", fault.what());
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

void FreeStream(void* body) {
    delete static_cast<StreamedBody*>(body);
}

class Plain final : public Delivery {
public:
    bool deliver(MHD_Connection* connection, const Exchange&, const Answer& answer,
                 const std::shared_ptr<RequestPause>& pause) override {
        const std::unique_ptr<MHD_Response, ResponseRelease> response(ResponseFor(answer, pause));
        return MHD_queue_response(connection, unsigned(answer.status), response.get()) == MHD_YES;
    }
    void releaseAll() override {}
};

} // namespace

MHD_Response* ResponseFor(const Answer& answer, const std::shared_ptr<RequestPause>& pause) {
    MHD_Response* response = nullptr;
    if (answer.file && answer.length > 0 && answer.length <= kReadIntoAnswer) {
        response = ResponseReadFrom(*answer.file, answer.offset, std::size_t(answer.length));
    } else if (answer.file && answer.length > 0) {
        // The response closes its descriptor when it goes; the stored file keeps its own.
        const int fd = ::fcntl(answer.file->fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw HttpError(HttpFailureKind::CannotServe,
                            Filled(texts::CannotAnswerFromFile, std::strerror(errno)));
        response = MHD_create_response_from_fd_at_offset64(answer.length, fd, answer.offset);
        if (!response)
            ::close(fd);
    } else if (answer.stream && answer.length > 0) {
        auto* body = new StreamedBody{answer.stream, pause};
        response = MHD_create_response_from_callback(answer.length, kStreamBlock, ReadStream, body,
                                                     FreeStream);
        if (!response)
            FreeStream(body);
    } else {
        response = MHD_create_response_from_buffer(
            answer.page.size(), const_cast<char*>(answer.page.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        throw HttpError(HttpFailureKind::CannotServe, texts::CannotMakeResponse);
    // A 304 has no body, and a length in it must be the one a 200 would give; libmicrohttpd would
    // say 0 unless told to take the answer's own.
    if (answer.status == 304)
        MHD_set_response_options(response, MHD_RF_INSANITY_HEADER_CONTENT_LENGTH, MHD_RO_END);
    if (!answer.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    return response;
}

Delivery& PlainDelivery() {
    static Plain plain;
    return plain;
}

void ResponseRelease::operator()(MHD_Response* response) const {
    MHD_destroy_response(response);
}

} // namespace orvanta::service
