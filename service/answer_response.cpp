#include "answer_response.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanta::service {

MHD_Response* ResponseFor(const Answer& answer) {
    MHD_Response* response = nullptr;
    if (answer.file && answer.length > 0) {
        // The response closes its descriptor when it goes; the stored file keeps its own.
        const int fd = ::fcntl(answer.file->fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error(std::string("Cannot answer from a file: ") +
                                     std::strerror(errno));
        response = MHD_create_response_from_fd_at_offset64(answer.length, fd, answer.offset);
        if (!response)
            ::close(fd);
    } else {
        response = MHD_create_response_from_buffer(
            answer.page.size(), const_cast<char*>(answer.page.data()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        throw std::runtime_error("Cannot make a response");
    if (!answer.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    return response;
}

void ResponseRelease::operator()(MHD_Response* response) const {
    MHD_destroy_response(response);
}

} // namespace orvanta::service
