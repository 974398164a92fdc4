#pragma once

#include "download_failure.h"
#include "transfer_client.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvanta {

// What a fetch reports as it goes; each may be absent. The fetch handles the event loop's events
// after `connecting`, after every `read` and after `ended`: any handler may run inside the call.
struct FetchProgress {
    // Before the connect.
    std::function<void()> connecting;
    // The answer's head is in: the total to count against (its Content-Length; 1025 when it
    // sent none; -1 when it sent one that cannot be read). May raise, ending the fetch before any
    // read. Absent: the length is not looked at.
    std::function<void(int64_t total)> answered;
    // After each read of at most 1025 bytes (a last one of 0 bytes at the end).
    std::function<void(uint64_t received, size_t chunk)> read;
    // The fetch is over (also when it raises after the head).
    std::function<void()> ended;
};

// Fetches link (http or https) with a GET through client into the file target, on the download
// engine. Only a whole answer with a 2xx status yields data (a 206 only when it covers the whole
// file); its body (decoded, if the answer says it is encoded) streams into a hidden part file
// beside the target that replaces the target once complete and, when the answer tells a
// Repr-Digest, checked against it off this thread, so the target never holds part of an answer
// or bytes the service disowns; an empty body makes an empty file. The body of any other answer
// is counted and shown as it arrives, and dropped. No part file is left on any way out.
// None when the file was written, else why not ("the service answered 404 Not Found"). Raises a
// File failure ("Cannot create file", "Cannot write file") when the target cannot be made or
// written; the target stays as it was.
std::optional<DownloadFailure> FetchToFile(TransferClient& client, const std::string& link,
                                           const QString& target, const FetchProgress& progress);

} // namespace orvanta
