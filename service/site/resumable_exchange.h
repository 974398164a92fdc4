#pragma once

#include "chunk_digest.h"
#include "exchange.h"
#include "http_request.h"
#include "resumable_uploads.h"
#include "site_error.h"
#include "tus_headers.h"
#include "upload_sessions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::service {

// What resumable uploads need of the service around them.
struct ResumableContext {
    ResumableUploads& uploads;
    UploadSessions& sessions;
    std::uint64_t maxUpload = 0;
};

// A request on /files/ (the uploads) or /files/ID (one upload), by tus 1.0.0 with creation,
// creation-with-upload, termination, checksum and expiration. `id` is empty for /files/.
class ResumableExchange : public Exchange {
public:
    // `method` is the request's own or the one X-HTTP-Method-Override names; `linkOrigin`
    // (scheme and host) starts this service's Location and Download-Link.
    ResumableExchange(const HttpRequest& request, std::string_view method, std::string_view id,
                      const ResumableContext& context, std::string linkOrigin);
    ~ResumableExchange() override;

    std::optional<Answer> beforeBody() override;
    bool body(std::string_view bytes) override;
    Answer finish() override;

private:
    std::string DownloadLink(const StoredFile& file) const;
    Answer options() const;
    Answer head(std::string_view id) const;
    Answer terminate(std::string_view id) const;
    void create(const HttpRequest& request);
    void patch(const HttpRequest& request, std::string_view id);
    void receive(const HttpRequest& request, std::uint64_t offset);
    Answer progress(int status, const ResumableState& state);

    const ResumableContext& context_;
    const std::string linkOrigin_; // scheme and host
    std::optional<Answer> early_;
    std::string uploadId_;
    std::unique_ptr<PatchClaim> claim_;
    std::optional<tus::Checksum> checksum_;
    std::optional<ChunkDigest> digest_;
    std::optional<SiteError> cut_; // a refusal met in the body
    bool created_ = false;
};

} // namespace orvanta::service
