#pragma once

#include "awaited.h"
#include "chunk_digest.h"
#include "exchange.h"
#include "http_request.h"
#include "resumable_uploads.h"
#include "site_error.h"
#include "tus_headers.h"
#include "upload_sessions.h"

#include <cstdint>
#include <exception>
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
    bool waits(const Wake& wake) override;
    bool body(std::string_view bytes) override;
    void bodyEnded() override { bodyEnded_ = true; }
    Answer finish() override;

private:
    std::string DownloadLink(const StoredFile& file) const;
    Answer options() const;
    Answer head(const std::optional<ResumableState>& found) const;
    void create(const HttpRequest& request);
    void sessionTaken();
    void created();
    void patch(const HttpRequest& request, std::string_view id);
    void found(const std::optional<ResumableState>& found);
    void claimed();
    void takeChecksum(const HttpRequest& request);
    void receive(std::uint64_t offset);
    bool settles(const Wake& wake);
    Answer progress(int status, const ResumableState& state);

    const ResumableContext& context_;
    const std::string linkOrigin_; // scheme and host
    std::optional<Answer> early_;  // known before the body, or given once it has ended
    bool answered_ = false;        // early_ went before the body
    std::string uploadId_;
    const bool withBody_;
    const std::optional<std::uint64_t> declared_; // Content-Length
    std::optional<std::uint64_t> offset_;         // a PATCH's Upload-Offset
    std::unique_ptr<Pending<std::optional<ResumableState>>> finding_;
    std::optional<ResumableFacts> facts_;    // of an upload to create
    std::shared_ptr<Awaited<bool>> session_; // until the ledger has answered
    std::unique_ptr<Pending<std::string>> creating_;
    std::unique_ptr<Pending<std::unique_ptr<PatchClaim>>> claiming_;
    SiteFailureKind unclaimed_ = SiteFailureKind::WrongOffset; // the refusal when none is had
    std::unique_ptr<Pending<bool>> ending_;
    std::unique_ptr<PatchClaim> claim_;
    std::optional<tus::Checksum> checksum_;
    std::optional<ChunkDigest> digest_;
    std::optional<SiteError> cut_; // a refusal met in the body
    bool created_ = false;
    bool bodyEnded_ = false;
    bool settling_ = false; // its bytes were kept or dropped
    bool mismatched_ = false;
    std::exception_ptr failed_; // while the upload was being settled
};

} // namespace orvanta::service
