#pragma once

#include "kind_error.h"

namespace orvanta::service {

// What fails in the HTTP layer, each with its text from http_texts.h.
enum class HttpFailureKind {
    // A request's body breaks its framing (a multipart body without its boundaries): the site
    // answers it with a 400.
    MalformedBody,
    // The address cannot be listened on.
    CannotListen,
    // The server or one of its answers cannot be made.
    CannotServe,
};
using HttpError = KindError<HttpFailureKind>;

} // namespace orvanta::service
