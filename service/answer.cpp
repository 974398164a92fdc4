#include "answer.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvanta::service {

std::size_t Answer::read(std::uint64_t offset, char* buffer, std::size_t length) const {
    if (file)
        return file->readAt(offset, buffer, length);
    if (offset >= page.size())
        return 0;
    const std::size_t count = std::min<std::size_t>(length, page.size() - offset);
    std::memcpy(buffer, page.data() + offset, count);
    return count;
}

void WriteAnswer(const Answer& answer, httplib::Response& response,
                 const std::atomic<bool>& stopping) {
    response.status = answer.status;
    // httplib sends a provider of no bytes without a Content-Length: an empty file goes as a page.
    if (answer.size() == 0 || !answer.file) {
        response.set_content(answer.page, answer.contentType);
        return;
    }
    auto buffer = std::make_shared<std::vector<char>>(SendChunk);
    response.set_content_provider(
        answer.fileSize, answer.contentType,
        [answer, buffer, &stopping](std::size_t offset, std::size_t length,
                                    httplib::DataSink& sink) {
            if (stopping)
                return false;
            try {
                const std::size_t got =
                    answer.read(offset, buffer->data(), std::min(length, buffer->size()));
                // Without bytes the transfer cannot keep its Content-Length: break off.
                return got > 0 && sink.write(buffer->data(), got);
            } catch (const std::exception&) {
                return false; // the connection closes short, which the client sees
            }
        });
}

} // namespace orvanta::service
