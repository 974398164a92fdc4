#pragma once

#include "request_body.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {

struct TransferRequest {
    // Head asks for no body; Options for the server's abilities, as the resumable uploads do.
    enum class Method { Get, Post, Patch, Head, Options };

    Method method = Method::Get;
    QUrl url;
    // Sent as given, after the client's own (User-Agent, Accept-Encoding, Host, Content-Length);
    // one of the same name replaces the client's.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // Post and Patch only.
    RequestBody body;
    bool sendsBody() const { return method == Method::Post || method == Method::Patch; }

    // Asks for the bytes from `from` on, as a resumed download does, up to `last` (included)
    // when one is given, as one of several ranges of a file does. With a validator (the ETag or
    // Last-Modified the first answer gave) the server sends everything (200) when the resource
    // has changed since, and the range (206) only when it has not.
    struct Range {
        uint64_t from = 0;
        QByteArray validator;
        std::optional<uint64_t> last;
    };
    std::optional<Range> range;
};

// Where the final answer's body goes.
enum class BodyDelivery {
    // Into memory, at most 16 MiB: for pages.
    Page,
    // Read by the caller piece by piece; the connection pauses while the caller is behind.
    Stream,
};

} // namespace orvanta
