// The SQLite index under uploads that commit at once: their rows go in together, and a row that
// cannot go in fails its own upload only.
#include "file_index.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace orvanta::service;

namespace {

IndexRow Row(const std::string& id) {
    return {id, "key", "name of " + id, 1, "digest", 1000, std::nullopt};
}

// A 12-character id, unique for each (upload, file).
std::string IdOf(int upload, int file) {
    std::string id = "u";
    id += std::to_string(upload);
    id += 'f';
    id += std::to_string(file);
    id.resize(kFileIdLength, 'x');
    return id;
}

} // namespace

TEST(FileIndex, UploadsAtOnceAreEachInOrEachRefused) {
    const TemporaryFolder folder;
    FileIndex index(folder.path / "index.sqlite3");
    const std::string taken = IdOf(999, 0);
    index.insert({Row(taken)});

    constexpr int kUploads = 48;
    constexpr int kFilesEach = 3;
    std::vector<std::thread> threads;
    std::vector<int> refused(kUploads, 0);
    std::atomic<int> ready = 0;
    for (int upload = 0; upload < kUploads; ++upload) {
        threads.emplace_back([&, upload] {
            std::vector<IndexRow> rows;
            for (int file = 0; file < kFilesEach; ++file)
                rows.push_back(Row(IdOf(upload, file)));
            // Every fourth upload carries an id that is in already, as its last file.
            if (upload % 4 == 0)
                rows.back() = Row(taken);
            ++ready;
            while (ready < kUploads)
                std::this_thread::yield();
            try {
                index.insert(rows);
            } catch (const std::runtime_error&) {
                refused[upload] = 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int upload = 0; upload < kUploads; ++upload) {
        const bool clashes = upload % 4 == 0;
        EXPECT_EQ(refused[upload], clashes ? 1 : 0) << "upload " << upload;
        for (int file = 0; file + 1 < kFilesEach; ++file)
            EXPECT_EQ(index.find(IdOf(upload, file)).has_value(), !clashes)
                << "upload " << upload << ", file " << file;
    }
    EXPECT_EQ(index.count(), std::size_t(1 + (kUploads - kUploads / 4) * kFilesEach));
}

// Rows found once are kept in memory: what a removal, an expiry or a download time changes must
// show in the next find all the same.
TEST(FileIndex, AFindAfterAChangeSeesTheChange) {
    const TemporaryFolder folder;
    FileIndex index(folder.path / "index.sqlite3");
    const std::string removed = IdOf(1, 0), expired = IdOf(2, 0), downloaded = IdOf(3, 0);
    index.insert({Row(removed), Row(expired), Row(downloaded)});
    for (const std::string& id : {removed, expired, downloaded})
        ASSERT_TRUE(index.find(id)) << id;

    index.remove(removed);
    EXPECT_FALSE(index.find(removed));
    index.markDownloaded({{downloaded, 5000}});
    ASSERT_TRUE(index.find(downloaded));
    EXPECT_EQ(index.find(downloaded)->lastDownloadAt, 5000);
    EXPECT_EQ(index.removeLastUsedBefore(2000, 100), std::vector<std::string>{expired});
    EXPECT_FALSE(index.find(expired));
    EXPECT_TRUE(index.find(downloaded));
}
