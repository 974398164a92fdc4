#pragma once

#include "file_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::service {

std::string UploadPageHtml(std::string_view sessionId);

// `ID:KEY:NAME|SIZE`, the name percent-encoded.
std::string DownloadLinksPayload(const StoredFile& file);
// The file's address on this service: /ID/download/NAME.
std::string DownloadPath(std::string_view id, std::string_view name);
// The answer to an upload, for people and for the window alike. `host` is the Host the request
// named, for the links.
std::string AnswerPageHtml(const std::vector<StoredFile>& files, std::string_view host);

std::string RefusalPageHtml(int status, std::string_view message);

} // namespace orvanta::service
