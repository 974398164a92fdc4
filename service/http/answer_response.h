#pragma once

#include "answer.h"
#include "request_pause.h"

#include <memory>

struct MHD_Response;

namespace orvanta::service {

// The server's response for an answer, its headers set: a page copied, a file slice sent from a
// descriptor of its own (with sendfile), a stream read as it comes, its connection held by
// `pause` while the stream has no bytes. Raises std::runtime_error when none can be made.
MHD_Response* ResponseFor(const Answer& answer, const std::shared_ptr<RequestPause>& pause);

// Destroys the response when it goes (the connection it was queued on holds its own reference).
struct ResponseRelease {
    void operator()(MHD_Response* response) const;
};

} // namespace orvanta::service
