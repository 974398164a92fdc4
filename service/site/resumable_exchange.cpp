#include "resumable_exchange.h"

#include "file_name.h"
#include "pages.h"
#include "site_texts.h"
#include "store_error.h"

#include <charconv>
#include <cstdio>

namespace orvanta::service {

namespace {

constexpr std::string_view kUploadsPath = "/files/";

Answer Plain(int status, std::string_view message = {}) {
    Answer answer;
    answer.status = status;
    if (!message.empty()) {
        answer.contentType = "text/plain; charset=utf-8";
        answer.page = std::string(message) + "\n";
    }
    answer.headers.emplace_back("Tus-Resumable", std::string(tus::kVersion));
    return answer;
}

Answer Refusal(const SiteError& refusal) {
    Answer answer = Plain(StatusOf(refusal.kind()), refusal.what());
    if (refusal.kind() == SiteFailureKind::UnsupportedVersion)
        answer.headers.emplace_back("Tus-Version", std::string(tus::kVersion));
    return answer;
}

bool HasBody(const HttpRequest& request) {
    const auto length = request.header("Content-Length");
    return (length && *length != "0") || request.header("Transfer-Encoding");
}

std::optional<std::uint64_t> DeclaredLength(const HttpRequest& request) {
    const auto text = request.header("Content-Length");
    return text ? tus::ByteCount(*text) : std::nullopt;
}

// The value goes back on HEAD as it came: only printable ASCII, so it can smuggle no header.
bool Printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void RequireVersion(const HttpRequest& request) {
    if (request.header("Tus-Resumable").value_or("") != tus::kVersion)
        throw SiteError(SiteFailureKind::UnsupportedVersion, texts::UnsupportedVersion);
}

// The answer to a refusal, or to a peer that failed before the upload took a byte; the service's
// own faults go on up.
Answer Refused(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const SiteError& refusal) {
        return Refusal(refusal);
    } catch (const StoreError& failure) {
        if (!ByPeer(failure))
            throw;
        std::fprintf(stderr, "Resumable upload refused: %s\n", failure.what());
        Answer answer = Plain(503, texts::StoreUnavailable);
        answer.headers.emplace_back("Retry-After", "5");
        return answer;
    }
}

} // namespace

ResumableExchange::ResumableExchange(const HttpRequest& request, std::string_view method,
                                     std::string_view id, const ResumableContext& context,
                                     std::string linkOrigin)
    : context_(context), linkOrigin_(std::move(linkOrigin)), uploadId_(id),
      withBody_(HasBody(request)), declared_(DeclaredLength(request)) {
    try {
        if (method == "OPTIONS") {
            early_ = options();
            return;
        }
        RequireVersion(request);
        if (id.empty() && method == "POST")
            create(request);
        else if (!id.empty() && method == "HEAD")
            finding_ = context_.uploads.find(id);
        else if (!id.empty() && method == "PATCH")
            patch(request, id);
        else if (!id.empty() && method == "DELETE")
            ending_ = context_.uploads.end(id);
        else {
            early_ = Plain(405, texts::WrongMethod);
            early_->headers.emplace_back("Allow", id.empty() ? "OPTIONS, POST"
                                                             : "OPTIONS, HEAD, PATCH, DELETE");
        }
    } catch (const std::exception&) {
        early_ = Refused(std::current_exception());
    }
}

ResumableExchange::~ResumableExchange() = default;

std::string ResumableExchange::DownloadLink(const StoredFile& file) const {
    return linkOrigin_ + DownloadPath(file.id, file.name);
}

Answer ResumableExchange::options() const {
    Answer answer = Plain(204);
    answer.headers.emplace_back("Tus-Version", std::string(tus::kVersion));
    answer.headers.emplace_back("Tus-Extension", std::string(tus::kExtensions));
    answer.headers.emplace_back("Tus-Max-Size", std::to_string(context_.maxUpload));
    answer.headers.emplace_back("Tus-Checksum-Algorithm", std::string(tus::kChecksumAlgorithms));
    return answer;
}

Answer ResumableExchange::head(const std::optional<ResumableState>& found) const {
    if (!found) {
        Answer answer = Plain(404);
        answer.headers.emplace_back("Cache-Control", "no-store");
        return answer;
    }
    const ResumableState& state = *found;
    Answer answer = Plain(200);
    answer.headers.emplace_back("Upload-Offset", std::to_string(state.offset));
    answer.headers.emplace_back("Upload-Length", std::to_string(state.facts.length));
    if (!state.facts.metadata.empty())
        answer.headers.emplace_back("Upload-Metadata", state.facts.metadata);
    if (state.stored)
        answer.headers.emplace_back("Download-Link", DownloadLink(*state.stored));
    else
        answer.headers.emplace_back("Upload-Expires", tus::HttpDate(state.expires));
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

void ResumableExchange::create(const HttpRequest& request) {
    if (request.header("Upload-Defer-Length"))
        throw SiteError(SiteFailureKind::BadRequest, texts::NoUploadLength);
    const auto length = tus::ByteCount(request.header("Upload-Length").value_or(""));
    if (!length)
        throw SiteError(SiteFailureKind::BadRequest, texts::NoUploadLength);
    // Before any byte: a sender that asked with `Expect: 100-continue` sends none.
    if (*length > context_.maxUpload)
        throw SiteError(SiteFailureKind::TooLarge,
                        Filled(texts::TooLarge, std::to_string(context_.maxUpload)));
    const std::string_view metadataText = request.header("Upload-Metadata").value_or("");
    const auto metadata = tus::ParseMetadata(metadataText);
    const auto fileName = metadata ? metadata->value("filename") : std::nullopt;
    if (!fileName || !Printable(metadataText))
        throw SiteError(SiteFailureKind::BadRequest, texts::BadMetadata);
    ResumableFacts facts{*length, StoredFileName(*fileName), std::string(metadataText)};
    if (HasBody(request)) {
        if (request.header("Content-Type").value_or("") != tus::kChunkType)
            throw SiteError(SiteFailureKind::NotAChunk, texts::NotAChunk);
        if (DeclaredLength(request).value_or(0) > *length)
            throw SiteError(SiteFailureKind::TooLarge, texts::PastLength);
    }
    if (withBody_)
        takeChecksum(request);
    // Taken last, so that a request refused for its form costs the sender no session.
    const auto session = metadata->value("sid");
    if (!session)
        throw SiteError(SiteFailureKind::UnknownSession, texts::UnknownSession);
    facts_ = std::move(facts);
    session_ = std::make_shared<Awaited<bool>>();
    context_.sessions.takeThen(*session, session_->completion());
}

// Once the ledger has answered: the upload is begun only with a session taken.
void ResumableExchange::sessionTaken() {
    if (!std::exchange(session_, nullptr)->get())
        throw SiteError(SiteFailureKind::UnknownSession, texts::UnknownSession);
    creating_ = context_.uploads.create(*facts_);
}

// Once the store has begun the upload. A file sent without a body is empty, and stored at once.
void ResumableExchange::created() {
    uploadId_ = std::exchange(creating_, nullptr)->result();
    created_ = true;
    if (withBody_) {
        receive(0);
        return;
    }
    claiming_ = context_.uploads.claim(uploadId_, 0, PatchClaim::Counting::AtOnce);
    unclaimed_ = SiteFailureKind::NoSuchUpload;
}

void ResumableExchange::patch(const HttpRequest& request, std::string_view id) {
    if (request.header("Content-Type").value_or("") != tus::kChunkType)
        throw SiteError(SiteFailureKind::NotAChunk, texts::NotAChunk);
    offset_ = tus::ByteCount(request.header("Upload-Offset").value_or(""));
    if (!offset_)
        throw SiteError(SiteFailureKind::BadRequest, texts::BadOffset);
    takeChecksum(request);
    finding_ = context_.uploads.find(id);
}

// Once the upload's row has come: a HEAD's answer, or a PATCH's claim on the upload.
void ResumableExchange::found(const std::optional<ResumableState>& found) {
    if (!offset_) {
        early_ = head(found);
        return;
    }
    if (!found)
        throw SiteError(SiteFailureKind::NoSuchUpload, texts::NoSuchUpload);
    const ResumableState& state = *found;
    if (*offset_ != state.offset)
        throw SiteError(SiteFailureKind::WrongOffset, texts::WrongOffset);
    if (declared_.value_or(0) > state.facts.length - state.offset)
        throw SiteError(SiteFailureKind::TooLarge, texts::PastLength);
    // A repeated last PATCH of an upload that was stored meanwhile.
    if (state.stored && !withBody_) {
        early_ = progress(204, state);
        return;
    }
    receive(*offset_);
}

void ResumableExchange::takeChecksum(const HttpRequest& request) {
    if (const auto header = request.header("Upload-Checksum")) {
        checksum_ = tus::ParseChecksum(*header);
        if (checksum_)
            digest_ = ChunkDigest::For(checksum_->algorithm);
        if (!digest_)
            throw SiteError(SiteFailureKind::BadRequest, texts::BadChecksum);
    }
}

void ResumableExchange::receive(std::uint64_t offset) {
    claiming_ = context_.uploads.claim(
        uploadId_, offset, digest_ ? PatchClaim::Counting::WhenKept : PatchClaim::Counting::AtOnce);
    unclaimed_ = SiteFailureKind::WrongOffset;
}

void ResumableExchange::claimed() {
    claim_ = std::exchange(claiming_, nullptr)->result();
    if (!claim_)
        throw SiteError(unclaimed_, unclaimed_ == SiteFailureKind::NoSuchUpload
                                        ? texts::NoSuchUpload
                                        : texts::WrongOffset);
}

// An answer known before the body ends the connection after it, as the body is not read.
std::optional<Answer> ResumableExchange::beforeBody() {
    if (!early_)
        return std::nullopt;
    answered_ = true;
    if (withBody_)
        early_->headers.emplace_back("Connection", "close");
    return std::exchange(early_, std::nullopt);
}

// The peers are waited for without a worker: to take the session and begin the upload, to end
// it, to make room for more bytes, and to settle the upload once the body has ended.
bool ResumableExchange::waits(const Wake& wake) {
    if (early_ || answered_)
        return false;
    try {
        if (finding_) {
            if (finding_->waits(wake))
                return true;
            found(std::exchange(finding_, nullptr)->result());
            if (early_)
                return false;
        }
        if (session_) {
            if (session_->waits(wake))
                return true;
            sessionTaken();
        }
        if (creating_) {
            if (creating_->waits(wake))
                return true;
            created();
        }
        if (claiming_) {
            if (claiming_->waits(wake))
                return true;
            claimed();
        }
        if (ending_)
            return ending_->waits(wake);
        if (bodyEnded_)
            return settles(wake);
        if (claim_ && !cut_)
            return claim_->waits(wake);
    } catch (const std::exception&) {
        early_ = Refused(std::current_exception());
    }
    return false;
}

bool ResumableExchange::body(std::string_view bytes) {
    if (!claim_ || cut_ || early_)
        return true;
    try {
        switch (claim_->append(bytes)) {
        case PatchClaim::Appended::Taken:
            if (digest_)
                digest_->update(bytes);
            return true;
        case PatchClaim::Appended::Superseded:
            return false;
        case PatchClaim::Appended::PastLength:
            cut_ = SiteError(SiteFailureKind::TooLarge, texts::PastLength);
            return false;
        }
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Resumable upload not written: %s\n", fault.what());
        cut_ = SiteError(SiteFailureKind::NotStored, texts::NotStored);
    }
    return true;
}

// The body's bytes are kept or dropped, and what settling the upload needs of the store (its last
// part, its completion) is waited for.
bool ResumableExchange::settles(const Wake& wake) {
    if (!claim_ || cut_ || failed_)
        return false;
    try {
        if (!settling_) {
            settling_ = true;
            if (digest_) {
                mismatched_ = digest_->finish() != checksum_->digest;
                if (mismatched_) {
                    claim_->drop();
                    return false;
                }
                claim_->keep();
            }
        }
        return claim_->settling(wake);
    } catch (const std::exception&) {
        failed_ = std::current_exception();
    }
    return false;
}

Answer ResumableExchange::finish() {
    if (early_)
        return *std::exchange(early_, std::nullopt);
    try {
        if (ending_)
            return std::exchange(ending_, nullptr)->result() ? Plain(204)
                                                             : Plain(404, texts::NoSuchUpload);
        if (cut_)
            throw *cut_;
        if (failed_)
            std::rethrow_exception(failed_);
        if (mismatched_)
            throw SiteError(SiteFailureKind::ChecksumMismatch, texts::ChecksumMismatch);
        return progress(created_ ? 201 : 204, claim_->settle());
    } catch (const SiteError& refusal) {
        return Refusal(refusal);
    } catch (const StoreError& fault) {
        std::fprintf(stderr, "Resumable upload not stored: %s\n", fault.what());
        return ByPeer(fault) ? Plain(503, texts::StoreUnavailable) : Plain(500, texts::NotStored);
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Resumable upload not stored: %s\n", fault.what());
        return Plain(500, texts::NotStored);
    }
}

// Where the upload stands after this request; once stored, the answer names its link.
Answer ResumableExchange::progress(int status, const ResumableState& state) {
    Answer answer = Plain(status);
    if (created_)
        answer.headers.emplace_back("Location",
                                    linkOrigin_ + std::string(kUploadsPath) + uploadId_);
    answer.headers.emplace_back("Upload-Offset", std::to_string(state.offset));
    if (state.stored)
        answer.headers.emplace_back("Download-Link", DownloadLink(*state.stored));
    else
        answer.headers.emplace_back("Upload-Expires", tus::HttpDate(state.expires));
    return answer;
}

} // namespace orvanta::service
