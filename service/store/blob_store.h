#pragma once

#include "awaited.h"
#include "file_descriptor.h"
#include "wake.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::service {

// The bytes of one file on their way in. Nothing shows under the file's id before complete();
// a writer that goes without completing leaves nothing behind.
class BlobWriter {
public:
    virtual ~BlobWriter() = default;
    virtual void write(std::string_view bytes) = 0;
    // True while the writer cannot take more bytes yet (it has no room for them in memory): it
    // calls `wake` once it can. At most `mostToCome` more bytes come.
    virtual bool waits(std::uint64_t /*mostToCome*/, const Wake& /*wake*/) { return false; }
    // No more bytes come: what the writer holds open for writing (a descriptor) may go.
    virtual void close() {}
    // The SHA-256 (hex) of all bytes written, before complete(): a store that checks what it is
    // sent against the same hash takes it from here rather than hashing the bytes again.
    virtual void knownSha256(const std::string& /*hex*/) {}
    // Another file of the same upload follows: what the writer still holds in memory goes to the
    // store now rather than at complete().
    virtual void flush() {}
    virtual void complete() = 0;
    // The same for a caller that must not wait: in place unless the writer can do without.
    virtual void completeThen(Done then) {
        CompleteInPlace(then, [&] { complete(); });
    }
};

// A slice of a stored file read while it is sent, its bytes fetched meanwhile.
class BlobStream {
public:
    static constexpr std::size_t kLater = SIZE_MAX;

    virtual ~BlobStream() = default;
    // True until the first bytes (or the end) have come: `wake` is then called once they have.
    // Raises StoreError when the store refused the slice.
    virtual bool starting(const Wake& wake) = 0;
    // Up to `capacity` bytes, 0 at the end, or kLater when none are there yet: `wake` is then
    // called once more have come. Raises when the bytes stop coming.
    virtual std::size_t read(char* into, std::size_t capacity, const Wake& wake) = 0;
};

// Where a download's bytes come from: a descriptor to send from (a local file), or a slice opened
// from the store once the answer knows which bytes it sends.
struct BlobSource {
    std::shared_ptr<const FileDescriptor> file;
    std::function<std::unique_ptr<BlobStream>(std::uint64_t offset, std::uint64_t length)> open;
};

struct BlobEntry {
    std::string id;
    std::int64_t modifiedAt = 0; // milliseconds since the Unix epoch
};

// Where the bytes of the stored files live, each under its id.
class BlobStore {
public:
    virtual ~BlobStore() = default;
    virtual std::unique_ptr<BlobWriter> create(const std::string& id) = 0;
    // Takes a complete file of this machine as the bytes of `id`; the file is gone afterwards.
    // Copied through create() unless the store can move it.
    virtual void adopt(const std::string& id, const std::filesystem::path& complete);
    // Completes the writers of one upload, all of them this store's: every file shows under its
    // id, or this raises. A store may flush them together for fewer waits than one by one.
    virtual void complete(const std::vector<BlobWriter*>& writers) {
        for (BlobWriter* writer : writers)
            writer->complete();
    }
    // The same for a caller that must not wait: in place, unless the store can do without.
    virtual void completeThen(const std::vector<BlobWriter*>& writers, Done then) {
        CompleteInPlace(then, [&] { complete(writers); });
    }
    // Nothing when the store knows it holds no such file.
    virtual std::optional<BlobSource> open(const std::string& id) = 0;
    // Succeeds as well when there was no such file.
    virtual void remove(const std::string& id) = 0;
    // Removes these files, in as few requests as the store allows; names those it would not
    // remove. A file that was not there counts as removed.
    virtual std::vector<std::string> removeEach(const std::vector<std::string>& ids);
    virtual void removeEachThen(std::vector<std::string> ids,
                                Completion<std::vector<std::string>> then) {
        CompleteInPlace(then, [&] { return removeEach(ids); });
    }
    // Every file held, handed to `take` a page of at most `size` at a time as the pages come,
    // so that a store of any size is listed in bounded memory.
    using Page = std::function<void(const std::vector<BlobEntry>&)>;
    virtual void listInPages(std::size_t size, const Page& take) = 0;
    // Raises StoreError when the store does not answer now.
    virtual void check() = 0;
    // True when other processes write here as well: nothing may then be taken as abandoned only
    // because this process did not finish it.
    virtual bool shared() const = 0;
    // Removes what writers of an earlier run of this process left unfinished.
    virtual void removeAbandoned() {}
};

} // namespace orvanta::service
