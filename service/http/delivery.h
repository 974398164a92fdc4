#pragma once

#include "answer.h"
#include "exchange.h"
#include "request_pause.h"

#include <memory>

struct MHD_Connection;

namespace orvanta::service {

// Puts an answer on its connection. The server's own sends it as it is; the test server bends it.
class Delivery {
public:
    virtual ~Delivery() = default;
    // Called from the server's callbacks for that connection, whose request `pause` holds while
    // a streamed answer waits for its bytes. False when it cannot be queued.
    virtual bool deliver(MHD_Connection* connection, const Exchange& exchange, const Answer& answer,
                         const std::shared_ptr<RequestPause>& pause) = 0;
    // The server is about to stop: every connection held back is let go now.
    virtual void releaseAll() = 0;
};

// Sends each answer as it is.
Delivery& PlainDelivery();

} // namespace orvanta::service
