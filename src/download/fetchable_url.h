#pragma once

#include "transfer_request.h"

#include <QUrl>
#include <optional>
#include <string_view>

namespace orvanta {

// The link as an address to fetch: http or https, with a host. Its bytes go out as they are, those
// outside printable ASCII percent-encoded. Any other link is one that cannot be opened: nothing.
std::optional<QUrl> FetchableUrl(std::string_view link);

// A request for the file at url as its own bytes, with no content coding: they are what its
// size, its ranges and its digest count.
TransferRequest FileRequest(const QUrl& url,
                            TransferRequest::Method method = TransferRequest::Method::Get);

} // namespace orvanta
