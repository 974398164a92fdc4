#include "s3_blob_store.h"

#include "s3_upload.h"

#include <cstdio>
#include <mutex>

namespace orvanta::service {

namespace {

constexpr std::string_view kPrefix = "files/";

class S3BlobWriter final : public BlobWriter {
public:
    S3BlobWriter(S3Client& client, std::string key, UploadBudget& budget)
        : upload_(client, std::move(key), budget) {}
    void write(std::string_view bytes) override { upload_.write(bytes); }
    bool waits(std::uint64_t mostToCome, const Wake& wake) override {
        return upload_.waits(mostToCome, wake);
    }
    void close() override { upload_.close(); }
    void knownSha256(const std::string& hex) override { upload_.knownSha256(hex); }
    void flush() override { upload_.flush(); }
    void complete() override { upload_.complete(); }
    void completeThen(Done then) override { upload_.completeThen(std::move(then)); }

private:
    S3Upload upload_;
};

class S3BlobStream final : public BlobStream {
public:
    explicit S3BlobStream(std::unique_ptr<S3Download> download) : download_(std::move(download)) {}
    bool starting(const Wake& wake) override { return download_->starting(wake); }
    std::size_t read(char* into, std::size_t capacity, const Wake& wake) override {
        return download_->read(into, capacity, wake);
    }

private:
    std::unique_ptr<S3Download> download_;
};

} // namespace

S3BlobStore::S3BlobStore(S3Settings settings, std::uint64_t uploadBufferBudget)
    : client_(std::move(settings)), budget_(uploadBufferBudget, kS3PartSize) {
    client_.checkBucket();
    // The parts of an upload whose node died are the store's to drop: no node knows of them.
    try {
        client_.ensureAbortRule(std::string(kPrefix), kS3AbortAfterDays);
    } catch (const StoreError& error) {
        if (error.kind() == StoreFailureKind::Full)
            throw;
        std::fprintf(stderr,
                     "orvanta-service: warning: %s; without a lifecycle rule aborting incomplete "
                     "multipart uploads under %s after a day, the parts of uploads whose node "
                     "died stay in the bucket\n",
                     error.what(), std::string(kPrefix).c_str());
    }
}

std::string S3BlobStore::KeyOf(const std::string& id) {
    return std::string(kPrefix) + id;
}

std::unique_ptr<BlobWriter> S3BlobStore::create(const std::string& id) {
    return std::make_unique<S3BlobWriter>(client_, KeyOf(id), budget_);
}

// The object is asked for only once the answer knows its slice: one request per download.
std::optional<BlobSource> S3BlobStore::open(const std::string& id) {
    BlobSource source;
    source.open = [this, key = KeyOf(id)](std::uint64_t offset, std::uint64_t length) {
        return std::unique_ptr<BlobStream>(
            std::make_unique<S3BlobStream>(client_.get(key, offset, length)));
    };
    return source;
}

void S3BlobStore::check() {
    client_.probe();
}

void S3BlobStore::remove(const std::string& id) {
    client_.remove(KeyOf(id));
}

// The writers complete side by side; `then` once every one has ended, with a failure if any
// failed.
void S3BlobStore::completeThen(const std::vector<BlobWriter*>& writers, Done then) {
    struct Gathered {
        std::mutex mutex;
        std::size_t left;
        std::exception_ptr failure;
        Done then;
    };
    if (writers.empty())
        return then(nullptr);
    auto gathered = std::make_shared<Gathered>();
    gathered->left = writers.size();
    gathered->then = std::move(then);
    for (BlobWriter* writer : writers) {
        writer->completeThen([gathered](std::exception_ptr failure) {
            std::unique_lock lock(gathered->mutex);
            if (failure && !gathered->failure)
                gathered->failure = failure;
            if (--gathered->left > 0)
                return;
            lock.unlock();
            gathered->then(gathered->failure);
        });
    }
}

void S3BlobStore::removeEachThen(std::vector<std::string> ids,
                                 Completion<std::vector<std::string>> then) {
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const std::string& id : ids)
        keys.push_back(KeyOf(id));
    client_.removeEachThen(
        std::move(keys),
        [then = std::move(then)](std::exception_ptr failure, std::vector<std::string> kept) {
            for (std::string& key : kept)
                key = key.substr(kPrefix.size());
            then(failure, std::move(kept));
        });
}

std::vector<std::string> S3BlobStore::removeEach(const std::vector<std::string>& ids) {
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const std::string& id : ids)
        keys.push_back(KeyOf(id));
    std::vector<std::string> kept;
    for (const std::string& key : client_.removeEach(keys))
        kept.push_back(key.substr(kPrefix.size()));
    return kept;
}

void S3BlobStore::listInPages(std::size_t size, const Page& take) {
    std::string continuation;
    std::vector<BlobEntry> entries;
    do {
        S3Listing page = client_.listPage(std::string(kPrefix), continuation, size);
        entries.clear();
        for (const S3Object& object : page.objects) {
            if (object.key.starts_with(kPrefix))
                entries.push_back({object.key.substr(kPrefix.size()), object.modifiedAt});
        }
        if (!entries.empty())
            take(entries);
        continuation = std::move(page.nextContinuation);
    } while (!continuation.empty());
}

} // namespace orvanta::service
