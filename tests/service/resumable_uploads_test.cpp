// The resumable uploads of one node on a real data folder: stored as a form upload once whole,
// bytes under a checksum dropped when not kept, a claim superseded by a later one, checkpoints of
// bytes on disk only, the records an earlier run left taken up again, and the sweep after the
// expiry.
#include "data_folder_store.h"
#include "folder_resumable_uploads.h"
#include "sha256.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace orvanta::service;

namespace {

std::string Downloaded(FileStore& store, const StoredFile& stored) {
    auto file = store.openForDownload(stored.id, stored.name);
    if (!file)
        return "<none>";
    std::string bytes(file->size, '\0');
    file->source.file->readAt(0, bytes.data(), bytes.size());
    EXPECT_EQ(file->sha256, Sha256Hex(bytes));
    return bytes;
}

constexpr auto kAtOnce = PatchClaim::Counting::AtOnce;
constexpr auto kWhenKept = PatchClaim::Counting::WhenKept;

} // namespace

// A data folder's store and its resumable uploads, which expire after an hour.
class FolderUploads : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::unique_ptr<FileStore> opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    FolderResumableUploads uploads{folder.path, store, std::chrono::hours(1)};
};

TEST_F(FolderUploads, AWholeUploadIsStoredAsAFormUploadIs) {
    const std::string id = uploads.create({11, "hello.txt", "filename aGVsbG8udHh0"})->result();
    ASSERT_TRUE(uploads.find(id)->result());
    {
        auto claim = uploads.claim(id, 0, kAtOnce)->result();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->append("hello "), PatchClaim::Appended::Taken);
        EXPECT_EQ(claim->append("world!"), PatchClaim::Appended::PastLength);
        EXPECT_EQ(claim->append("world"), PatchClaim::Appended::Taken);
        EXPECT_EQ(uploads.find(id)->result()->offset, 11u);
        EXPECT_FALSE(uploads.find(id)->result()->stored) << "not before the claim settles";
        const ResumableState settled = claim->settle();
        ASSERT_TRUE(settled.stored);
        EXPECT_EQ(settled.stored->id, claim->settle().stored->id) << "stored once";
    }
    const StoredFile stored = *uploads.find(id)->result()->stored;
    EXPECT_EQ(stored.name, "hello.txt");
    EXPECT_EQ(stored.size, 11u);
    EXPECT_EQ(Downloaded(store, stored), "hello world");
    EXPECT_EQ(store.count(), 1u);
    EXPECT_FALSE(uploads.claim(id, 11, kAtOnce)->result()) << "a stored upload takes no more bytes";
}

TEST_F(FolderUploads, BytesUnderAChecksumCountOnlyWhenKept) {
    const std::string id = uploads.create({6, "a.bin", ""})->result();
    {
        auto claim = uploads.claim(id, 0, kWhenKept)->result();
        claim->append("abc");
        EXPECT_EQ(uploads.find(id)->result()->offset, 0u);
        claim->drop();
    }
    EXPECT_EQ(uploads.find(id)->result()->offset, 0u);
    {
        auto claim = uploads.claim(id, 0, kWhenKept)->result();
        claim->append("xyz");
    } // cut before its end: nothing kept
    EXPECT_EQ(uploads.find(id)->result()->offset, 0u);
    {
        auto claim = uploads.claim(id, 0, kWhenKept)->result();
        claim->append("def");
        claim->keep();
    }
    auto claim = uploads.claim(id, 3, kAtOnce)->result();
    claim->append("ghi");
    EXPECT_EQ(Downloaded(store, *claim->settle().stored), "defghi");
}

TEST_F(FolderUploads, ALaterClaimSupersedesAnEarlierOne) {
    const std::string id = uploads.create({4, "b.bin", ""})->result();
    auto old = uploads.claim(id, 0, kAtOnce)->result();
    old->append("ab");
    EXPECT_FALSE(uploads.claim(id, 0, kAtOnce)->result()) << "at a wrong offset";
    auto fresh = uploads.claim(id, 2, kAtOnce)->result();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(old->append("XX"), PatchClaim::Appended::Superseded);
    fresh->append("cd");
    old.reset();
    EXPECT_EQ(Downloaded(store, *fresh->settle().stored), "abcd");
}

// The earlier claim settles the upload whose last bytes the later one is still gathering.
TEST_F(FolderUploads, AnEarlierClaimCompletesWithTheLaterOnesBytes) {
    const std::string id = uploads.create({4, "b.bin", ""})->result();
    auto old = uploads.claim(id, 0, kAtOnce)->result();
    old->append("ab");
    auto fresh = uploads.claim(id, 2, kAtOnce)->result();
    fresh->append("cd");
    const ResumableState settled = old->settle();
    ASSERT_TRUE(settled.stored);
    EXPECT_EQ(Downloaded(store, *settled.stored), "abcd");
}

// Checkpoints taken while a body comes in 16 KiB pieces record only bytes the part file holds:
// they are what a new run goes on from.
TEST_F(FolderUploads, AnOffsetRecordedWhileBytesComeIsOfBytesInThePartFile) {
    constexpr std::size_t kPiece = 16 * 1024, kPieces = 600;
    const std::string id = uploads.create({kPiece * kPieces, "h.bin", ""})->result();
    auto claim = uploads.claim(id, 0, kAtOnce)->result();
    std::string piece(kPiece, '\0');
    for (std::size_t n = 0; n < kPieces; ++n) {
        piece.assign(kPiece, char('a' + n % 26));
        claim->append(piece);
    }
    const std::filesystem::path record = folder.path / "resumable" / (id + ".offset");
    std::uint64_t recorded = 0;
    for (int tries = 0; tries < 600 && recorded == 0; ++tries) {
        std::ifstream(record) >> recorded;
        if (recorded == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(recorded, 0u) << "a checkpoint while the claim lasts";
    std::ifstream part(folder.path / "resumable" / (id + ".part"), std::ios::binary);
    std::string bytes(recorded, '\0');
    part.read(bytes.data(), std::streamsize(recorded));
    ASSERT_EQ(std::uint64_t(part.gcount()), recorded);
    for (std::uint64_t at = 0; at < recorded; at += kPiece)
        ASSERT_EQ(bytes[at], char('a' + at / kPiece % 26)) << "at " << at;
    EXPECT_EQ(bytes.back(), char('a' + (recorded - 1) / kPiece % 26));
}

TEST(FolderUploadsOverRuns, ANewRunTakesUpWhatTheLastLeft) {
    TemporaryFolder folder;
    std::string unfinished, stored, storedId;
    {
        const auto opened = OpenDataFolderStore(folder.path);
        FileStore& store = *opened;
        FolderResumableUploads uploads(folder.path, store, std::chrono::hours(1));
        unfinished = uploads.create({8, "c.bin", "filename Yy5iaW4="})->result();
        uploads.claim(unfinished, 0, kAtOnce)->result()->append("1234");
        stored = uploads.create({2, "d.bin", ""})->result();
        auto done = uploads.claim(stored, 0, kAtOnce)->result();
        done->append("ok");
        storedId = done->settle().stored->id;
    }
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    FolderResumableUploads uploads(folder.path, store, std::chrono::hours(1));
    const auto state = uploads.find(unfinished)->result();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->offset, 4u);
    EXPECT_EQ(state->facts.metadata, "filename Yy5iaW4=");
    auto claim = uploads.claim(unfinished, 4, kAtOnce)->result();
    claim->append("5678");
    EXPECT_EQ(Downloaded(store, *claim->settle().stored), "12345678");
    const auto again = uploads.find(stored)->result()->stored;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, storedId);
    EXPECT_EQ(again->name, "d.bin");
    EXPECT_EQ(Downloaded(store, *again), "ok");
}

TEST(FolderUploadsOverRuns, TheSweepTakesExpiredUploadsButNotTheirStoredFiles) {
    TemporaryFolder folder;
    const auto opened = OpenDataFolderStore(folder.path);
    FileStore& store = *opened;
    // Long enough for the syncs before the first sweep on a loaded machine.
    FolderResumableUploads uploads(folder.path, store, std::chrono::seconds(3));
    const std::string unfinished = uploads.create({8, "e.bin", ""})->result();
    auto done = uploads.claim(uploads.create({1, "f.bin", ""})->result(), 0, kAtOnce)->result();
    done->append("f");
    const StoredFile stored = *done->settle().stored;
    done.reset();
    EXPECT_EQ(uploads.removeExpired(), 0u);
    EXPECT_TRUE(uploads.find(unfinished)->result()) << "not yet expired";
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_FALSE(uploads.find(unfinished)->result()) << "expired, even before the sweep";
    EXPECT_FALSE(uploads.claim(unfinished, 0, kAtOnce)->result());
    EXPECT_EQ(uploads.removeExpired(), 1u);
    EXPECT_EQ(FilesIn(folder.path / "resumable"), 0u);
    EXPECT_EQ(Downloaded(store, stored), "f");
}

TEST_F(FolderUploads, EndingTakesTheUploadAndItsStoredFile) {
    const std::string id = uploads.create({1, "g.bin", ""})->result();
    auto claim = uploads.claim(id, 0, kAtOnce)->result();
    claim->append("g");
    claim->settle();
    claim.reset();
    EXPECT_EQ(store.count(), 1u);
    EXPECT_TRUE(uploads.end(id)->result());
    EXPECT_FALSE(uploads.find(id)->result());
    EXPECT_FALSE(uploads.end(id)->result());
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(FilesIn(folder.path / "resumable"), 0u);
}
