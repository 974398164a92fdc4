// Upload sessions as signed tokens: each good for one post within its lifetime, refused when
// altered or made with another secret, and never pushed out by any number of pages.
#include "awaited.h"
#include "local_session_ledger.h"
#include "temporary_folder.h"
#include "upload_sessions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace orvanta::service;

namespace {

constexpr std::int64_t kStart = 1'800'000'000; // seconds since the Unix epoch
constexpr auto kLifetime = std::chrono::hours(3);

// Sessions over a ledger in a fresh data folder, on a clock the test sets.
struct Sessions {
    // The order of the members matters: the ledger opens in the folder, the sessions use the
    // ledger, and they are destroyed in reverse. The clock captures this object's address, so a
    // Sessions must stay where it was made.
    TemporaryFolder folder;
    LocalSessionLedger ledger{folder.path};
    std::int64_t now = kStart;
    UploadSessions sessions{ledger, kLifetime, [this] { return now; }};
};

// Turns the completion that takeThen calls into a plain result the test can check. A true result
// uses the token up.
bool Take(UploadSessions& sessions, std::string_view token) {
    return Await<bool>([&](Completion<bool> then) { sessions.takeThen(token, std::move(then)); });
}

bool Take(Sessions& s, std::string_view token) {
    return Take(s.sessions, token);
}

mode_t ModeOf(const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds, so that the result compares with
    // a plain 0600.
    return status.st_mode & 07777;
}

} // namespace

TEST(UploadSessions, ATokenIsTenLettersAndDigitsGoodForOnePost) {
    Sessions s;
    const std::string token = s.sessions.issue();
    ASSERT_EQ(token.size(), kSessionIdLength);
    // The cast matters: isalnum is undefined for a negative char.
    for (char c : token)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
    EXPECT_NE(s.sessions.issue(), token);
    EXPECT_TRUE(Take(s, token));
    EXPECT_FALSE(Take(s, token)) << "a second post with the same page";
}

TEST(UploadSessions, AFloodOfPagesPushesNoSessionOut) {
    Sessions s;
    const std::string first = s.sessions.issue();
    for (int i = 0; i < 200'000; ++i)
        s.sessions.issue();
    EXPECT_TRUE(Take(s, first));
}

TEST(UploadSessions, ATokenIsGoodForItsLifetimeOnly) {
    // Three hours are 10,800 seconds, and the end is included: a token is taken at an age of
    // 10,800 and refused at 10,801. The slot span case is 1 << 15 = 32,768 seconds, a little over
    // nine hours, so it must be refused as well.
    const std::int64_t lifetime = std::chrono::seconds(kLifetime).count();
    struct Case {
        const char* name;
        std::int64_t takenAfter; // seconds after the issue
        bool taken;
    };
    const Case cases[] = {
        {"at once", 0, true},
        {"an hour later", 3600, true},
        {"at the end of its lifetime", lifetime, true},
        {"a second too late", lifetime + 1, false},
        {"a day later", 86'400, false},
        {"a slot span later, when its time would read as new", 1 << 15, false},
        {"on a node whose clock is half a minute behind", -30, true},
    };
    for (const Case& c : cases) {
        // Each case has a service of its own, so the clock starts at kStart again and no case sees
        // the token of another.
        Sessions s;
        const std::string token = s.sessions.issue();
        s.now += c.takenAfter;
        EXPECT_EQ(Take(s, token), c.taken) << c.name;
    }
}

TEST(UploadSessions, RefusesWhatItDidNotIssue) {
    Sessions s;
    const std::string token = s.sessions.issue();
    // The clocks of both services show the same time, so age cannot be what refuses the other's
    // token.
    Sessions other;
    const std::string others = other.sessions.issue();
    EXPECT_FALSE(Take(s, others)) << "a token of another service";
    const char* malformed[] = {"",           "short",      "AAAAAAAAAAA",
                               "AAAAAAAA-A", "zzzzzzzzzz", "AAAAAAAAAA"};
    for (const char* text : malformed)
        EXPECT_FALSE(Take(s, text)) << text;
    for (std::size_t at = 0; at < token.size(); ++at) {
        std::string altered = token;
        // The replacement differs from the character it replaces, even where that is already an
        // 'a', so each position is really altered once.
        altered[at] = altered[at] == 'a' ? 'b' : 'a';
        EXPECT_FALSE(Take(s, altered)) << altered << " from " << token;
    }
    // The genuine token still works after all the refusals: a refused attempt uses up nothing.
    EXPECT_TRUE(Take(s, token));
}

TEST(UploadSessions, TheSecretStaysInTheDataFolderForOnlyItsOwner) {
    TemporaryFolder folder;
    std::string token;
    {
        // The block ends the first ledger before the second opens the same folder, as a restart
        // would; the token can then be taken only if the secret was read back from the file.
        LocalSessionLedger ledger(folder.path);
        token = UploadSessions(ledger).issue();
    }
    const std::filesystem::path secret = folder.path / "session-secret";
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_EQ(std::filesystem::file_size(secret), 32u);
    LocalSessionLedger restarted(folder.path);
    UploadSessions afterRestart(restarted);
    EXPECT_TRUE(Take(afterRestart, token)) << "a page served before a restart";

    std::filesystem::permissions(secret, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_THROW(LocalSessionLedger{folder.path}, std::runtime_error);
    // The owner-only mode is put back first, so that the next throw comes from the secret's
    // length, cut from 32 bytes to 5, and not from its permissions.
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
    std::filesystem::resize_file(secret, 5);
    EXPECT_THROW(LocalSessionLedger{folder.path}, std::runtime_error);
}

TEST(UploadSessions, UsedTokensAreForgottenOnceTheirAgeRefusesThem) {
    Sessions s;
    const std::string token = s.sessions.issue();
    ASSERT_TRUE(Take(s, token));
    // This is 10,860 seconds after the issue, 60 past the last age at which a token is taken.
    const std::int64_t expiry = s.now + std::chrono::seconds(kLifetime).count() + 60;
    s.sessions.forgetExpired();
    // The ledger's markUsed tells whether the token was new to it: false means the use is still
    // recorded, true that it had been forgotten and is now recorded again.
    EXPECT_FALSE(s.ledger.markUsed(token, expiry)) << "kept while its age lets it in";
    s.now = expiry;
    s.sessions.forgetExpired();
    EXPECT_TRUE(s.ledger.markUsed(token, expiry)) << "forgotten once refused for its age";
    EXPECT_FALSE(Take(s, token));
}
