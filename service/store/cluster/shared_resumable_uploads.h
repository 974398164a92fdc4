#pragma once

#include "file_store.h"
#include "postgres_database.h"
#include "resumable_rows.h"
#include "resumable_uploads.h"
#include "s3_client.h"

#include <chrono>

namespace orvanta::service {

// The resumable uploads of every node: any node goes on with an upload another began. The state
// is in PostgreSQL; the bytes go to an S3 multipart upload under the stored file's own key, part
// by part, and the bytes past the last part wait in the database until they fill one (S3 takes
// no part under 5 MiB but the last). The multipart upload is completed, and the file's row
// written, only once the last byte is in, as a post stores its file.
class SharedResumableUploads final : public ResumableUploads {
public:
    // `expiry` is how long one is kept after its last byte arrived.
    SharedResumableUploads(PostgresDatabase& database, const S3Settings& bucket, FileStore& store,
                           std::chrono::milliseconds expiry);

    std::string create(const ResumableFacts& facts) override;
    std::optional<ResumableState> find(std::string_view id) override;
    std::unique_ptr<PatchClaim> claim(std::string_view id, std::uint64_t offset,
                                      PatchClaim::Counting counting) override;
    bool end(std::string_view id) override;
    std::size_t removeExpired() override;

private:
    friend class SharedPatchClaim;
    ResumableState stateOf(const ResumableRow& row) const;
    // Limits on the rows to take as alive now: active since, created since.
    std::pair<std::int64_t, std::int64_t> alive() const;
    void abandon(const RemovedUpload& upload);

    ResumableRows rows_;
    S3Client bucket_;
    FileStore& store_;
    const std::chrono::milliseconds expiry_;
};

} // namespace orvanta::service
