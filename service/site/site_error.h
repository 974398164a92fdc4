#pragma once

#include "kind_error.h"

namespace orvanta::service {

// Why the site turns a request down, each kind's value the HTTP status it is answered with. The
// text, from site_texts.h, says which rule the request broke and is what the refusal's page shows.
enum class SiteFailureKind {
    BadRequest = 400,         // malformed, or without what it must give
    UnknownSession = 403,     // the upload page expired or was used already
    NoSuchUpload = 404,       // a resumable upload ended, expired or never made
    WrongOffset = 409,        // a resumable upload's bytes from another offset than it holds
    UnsupportedVersion = 412, // another version of resumable uploads
    TooLarge = 413,           // past a limit of bytes or files
    NotAChunk = 415,          // a resumable upload's bytes of another type
    ChecksumMismatch = 460,   // a resumable upload's bytes that do not match their checksum
    NotStored = 500,          // the service's own fault
    StoreUnavailable = 503,   // the store's peers do not answer
    StoreFull = 507,
};
using SiteError = KindError<SiteFailureKind>;

inline int StatusOf(SiteFailureKind kind) {
    return int(kind);
}

} // namespace orvanta::service
