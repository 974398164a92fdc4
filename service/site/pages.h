#pragma once

#include "builtin_settings.h"
#include "file_store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::service {

// The upload form for people and for the window, which scrapes its action.
// The page names the hashcode table for its script, which writes the lines of resumable uploads.
std::string UploadPageHtml(std::string_view sessionId, std::uint64_t maxUpload,
                           std::string_view hashcodeTable = builtin::HashcodeAlphabet);

// `ID:KEY:NAME|SIZE`, the name percent-encoded.
std::string DownloadLinksPayload(const StoredFile& file);
// The file's address on this service: /ID/download/NAME.
std::string DownloadPath(std::string_view id, std::string_view name);

// The answer to an upload, for people and for the window alike: one marker line per file for the
// window, then each file's link and size and the hashcode lines, written as the uploader writes
// them, in the table this build was made with. The links start with `origin`
// ("https://files.example"), the scheme and host the request came by.
std::string AnswerPageHtml(const std::vector<StoredFile>& files, std::string_view origin,
                           std::string_view hashcodeTable = builtin::HashcodeAlphabet);

std::string RefusalPageHtml(int status, std::string_view message);

// "1.5 MiB", or "12 bytes".
std::string SizeText(std::uint64_t bytes);

} // namespace orvanta::service
