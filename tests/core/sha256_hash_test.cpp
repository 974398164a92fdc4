#include "sha256_hash.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace orvanta;

// The standard's own examples, and a million bytes, given whole and in uneven pieces.
TEST(Sha256Hash, KnownDigestsWholeAndInPieces) {
    struct Case {
        std::string bytes;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        Sha256Hash whole;
        whole.update(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(whole.digest().toHex().toStdString(), c.hex);
        Sha256Hash pieces;
        for (size_t at = 0, size = 1; at < c.bytes.size(); at += size, size = size * 3 + 1)
            pieces.update(c.bytes.data() + at, std::min(size, c.bytes.size() - at));
        EXPECT_EQ(pieces.digest().toHex().toStdString(), c.hex);
    }
}

TEST(Sha256Hash, FileDigestAndAMissingFile) {
    QTemporaryDir folder;
    QFile file(folder.filePath("f"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    EXPECT_EQ(FileSha256(file.fileName())->toHex().toStdString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(FileSha256(folder.filePath("missing")));
}

} // namespace
