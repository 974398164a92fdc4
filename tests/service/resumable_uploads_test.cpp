// The resumable uploads of one node on a real data folder: stored as a form upload once whole,
// bytes under a checksum dropped when not kept, a claim superseded by a later one, the records
// an earlier run left taken up again, and the sweep after the expiry.
#include "data_folder_store.h"
#include "resumable_uploads.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace orvanta::service;

namespace {

struct TemporaryFolder {
    TemporaryFolder() {
        std::string pattern =
            std::filesystem::temp_directory_path() / "orvanta-resumable-test-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

std::size_t FilesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

std::string Downloaded(FileStore& store, const StoredFile& stored) {
    auto file = store.openForDownload(stored.id, stored.name);
    if (!file)
        return "<none>";
    std::string bytes(file->size, '\0');
    file->source.file->readAt(0, bytes.data(), bytes.size());
    EXPECT_EQ(file->sha256, Sha256Hex(bytes));
    return bytes;
}

constexpr auto AtOnce = PatchClaim::Counting::AtOnce;
constexpr auto WhenKept = PatchClaim::Counting::WhenKept;

} // namespace

TEST(ResumableUploads, AWholeUploadIsStoredAsAFormUploadIs) {
    TemporaryFolder folder;
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    ResumableUploads uploads(folder.path, store, std::chrono::hours(1));
    const std::string id = uploads.create({11, "hello.txt", "filename aGVsbG8udHh0"});
    const auto upload = uploads.find(id);
    ASSERT_TRUE(upload);
    {
        auto claim = upload->claim(0, AtOnce);
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->append("hello "), PatchClaim::Appended::Taken);
        EXPECT_EQ(claim->append("world!"), PatchClaim::Appended::PastLength);
        EXPECT_EQ(claim->append("world"), PatchClaim::Appended::Taken);
    }
    EXPECT_EQ(upload->state().offset, 11u);
    const StoredFile stored = uploads.complete(*upload);
    EXPECT_EQ(stored.name, "hello.txt");
    EXPECT_EQ(stored.size, 11u);
    EXPECT_EQ(Downloaded(store, stored), "hello world");
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(upload->state().stored->id, stored.id);
    EXPECT_EQ(uploads.complete(*upload).id, stored.id) << "stored once";
    EXPECT_FALSE(upload->claim(11, AtOnce)) << "a stored upload takes no more bytes";
}

TEST(ResumableUploads, BytesUnderAChecksumCountOnlyWhenKept) {
    TemporaryFolder folder;
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    ResumableUploads uploads(folder.path, store, std::chrono::hours(1));
    const auto upload = uploads.find(uploads.create({6, "a.bin", ""}));
    {
        auto claim = upload->claim(0, WhenKept);
        claim->append("abc");
        EXPECT_EQ(upload->state().offset, 0u);
        claim->drop();
    }
    EXPECT_EQ(upload->state().offset, 0u);
    {
        auto claim = upload->claim(0, WhenKept);
        claim->append("xyz");
    } // cut before its end: nothing kept
    EXPECT_EQ(upload->state().offset, 0u);
    {
        auto claim = upload->claim(0, WhenKept);
        claim->append("def");
        claim->keep();
    }
    {
        auto claim = upload->claim(3, AtOnce);
        claim->append("ghi");
    }
    EXPECT_EQ(Downloaded(store, uploads.complete(*upload)), "defghi");
}

TEST(ResumableUploads, ALaterClaimSupersedesAnEarlierOne) {
    TemporaryFolder folder;
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    ResumableUploads uploads(folder.path, store, std::chrono::hours(1));
    const auto upload = uploads.find(uploads.create({4, "b.bin", ""}));
    auto old = upload->claim(0, AtOnce);
    old->append("ab");
    EXPECT_FALSE(upload->claim(0, AtOnce)) << "at a wrong offset";
    auto fresh = upload->claim(2, AtOnce);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(old->append("XX"), PatchClaim::Appended::Superseded);
    fresh->append("cd");
    old.reset();
    fresh.reset();
    EXPECT_EQ(Downloaded(store, uploads.complete(*upload)), "abcd");
}

TEST(ResumableUploads, ANewRunTakesUpWhatTheLastLeft) {
    TemporaryFolder folder;
    std::string unfinished, stored, storedId;
    {
        const auto opened = OpenDataFolderStore(folder.path);
        FileStore& store = *opened;
        ResumableUploads uploads(folder.path, store, std::chrono::hours(1));
        unfinished = uploads.create({8, "c.bin", "filename Yy5iaW4="});
        uploads.find(unfinished)->claim(0, AtOnce)->append("1234");
        stored = uploads.create({2, "d.bin", ""});
        const auto done = uploads.find(stored);
        done->claim(0, AtOnce)->append("ok");
        storedId = uploads.complete(*done).id;
    }
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    ResumableUploads uploads(folder.path, store, std::chrono::hours(1));
    const auto upload = uploads.find(unfinished);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->state().offset, 4u);
    EXPECT_EQ(upload->state().facts.metadata, "filename Yy5iaW4=");
    upload->claim(4, AtOnce)->append("5678");
    EXPECT_EQ(Downloaded(store, uploads.complete(*upload)), "12345678");
    const auto again = uploads.find(stored)->state().stored;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, storedId);
    EXPECT_EQ(again->name, "d.bin");
    EXPECT_EQ(Downloaded(store, *again), "ok");
}

TEST(ResumableUploads, TheSweepTakesExpiredUploadsButNotTheirStoredFiles) {
    TemporaryFolder folder;
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    ResumableUploads uploads(folder.path, store, std::chrono::milliseconds(200));
    const std::string unfinished = uploads.create({8, "e.bin", ""});
    const auto done = uploads.find(uploads.create({1, "f.bin", ""}));
    done->claim(0, AtOnce)->append("f");
    const StoredFile stored = uploads.complete(*done);
    EXPECT_EQ(uploads.removeExpired(), 0u);
    EXPECT_TRUE(uploads.find(unfinished)) << "not yet expired";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(uploads.find(unfinished)) << "expired, even before the sweep";
    EXPECT_EQ(uploads.removeExpired(), 1u);
    EXPECT_EQ(FilesIn(folder.path / "resumable"), 0u);
    EXPECT_EQ(Downloaded(store, stored), "f");
}

TEST(ResumableUploads, EndingTakesTheUploadAndItsStoredFile) {
    TemporaryFolder folder;
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    ResumableUploads uploads(folder.path, store, std::chrono::hours(1));
    const std::string id = uploads.create({1, "g.bin", ""});
    const auto upload = uploads.find(id);
    auto claim = upload->claim(0, AtOnce);
    uploads.complete(*upload);
    claim.reset();
    EXPECT_TRUE(uploads.end(id));
    EXPECT_FALSE(uploads.find(id));
    EXPECT_FALSE(uploads.end(id));
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(FilesIn(folder.path / "resumable"), 0u);
}
