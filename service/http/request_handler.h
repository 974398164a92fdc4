#pragma once

#include "answer.h"
#include "exchange.h"
#include "http_request.h"

#include <memory>
#include <string_view>

namespace orvanta::service {

// What the server serves: an exchange for each request whose header block has arrived.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual std::unique_ptr<Exchange> begin(const HttpRequest& request) = 0;
    // The page of a request the server itself turns down (a malformed target, a failure).
    virtual Answer refusal(int status, std::string_view message) = 0;
};

} // namespace orvanta::service
