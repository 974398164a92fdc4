/*
 * Checks the small rules a download follows before and after it touches the network: how a byte
 * count and an announced length are read and shown, which path a given name leads to, which links
 * may be fetched and how the closing message is put together. The tests call free functions
 * directly, without a server or a window, and mostly walk a table of inputs and expected results.
 * Rows are checked with EXPECT, so one wrong row does not hide the rows after it. The only state
 * the tests share is Qt's process-wide default locale, which one test changes and puts back.
 */
#include "byte_count_format.h"
#include "content_length.h"
#include "download_fixture.h"
#include "download_report.h"
#include "download_target.h"
#include "fetchable_url.h"

#include <QDir>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvanta;

// Counts below 1000 are padded with zeros to four digits before grouping, so 7 becomes 0007 and
// then "0,007". The last row would come out as -1 if the count passed through a signed 64-bit
// type.
TEST(ByteCountFormat, FourDigitsAtLeastAndGroupsOfThree) {
    const std::vector<std::pair<uint64_t, const char*>> cases = {
        {0, "0,000"},
        {7, "0,007"},
        {300, "0,300"},
        {1025, "1,025"},
        {65536, "65,536"},
        {1234567, "1,234,567"},
        {4294967295, "4,294,967,295"},
        {5368709120, "5,368,709,120"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(FormatByteCount(count, u","), QString(expected)) << count;
}

TEST(ByteCountFormat, TheSeparatorIsTheDefaultLocales) {
    // A default-constructed QLocale copies the current default, so it has to be taken before the
    // first setDefault. A failed EXPECT does not leave the test, so the restoring line at the end
    // is still reached.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_EQ(FormatByteCount(1234567), "1,234,567");
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(FormatByteCount(1234567), "1.234.567");
    QLocale::setDefault(QLocale(QLocale::French));
    // The French separator is a space character that depends on Qt's locale data, so it is asked
    // of Qt and not written out.
    EXPECT_EQ(FormatByteCount(1025), "1" + QLocale(QLocale::French).groupSeparator() + "025");
    QLocale::setDefault(previous);
}

// The accepted range ends at the largest signed 64-bit value although the result is unsigned:
// 9223372036854775807 passes and one more is refused. A leading zero does not mean octal, so
// "0300" is 300.
TEST(ContentLength, OnlyWholeNumbersFromZeroUpAnnounceALength) {
    const std::vector<std::pair<const char*, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"300", 300},
        {"0300", 300},
        {"2147483648", 2147483648},
        {"5368709120", 5368709120},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"300, 300", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseContentLength(text), expected) << text;
}

// An absent header and an unreadable one give different totals, 1025 and -1. ShownTotal turns -1
// into 4294967295, its 32-bit unsigned form, but does not cut larger totals to 32 bits: 5368709120
// would then become 1073741824.
TEST(ContentLength, TheDisplayCountsAgainst1025WithoutALengthAndMinusOneForAnUnreadableOne) {
    EXPECT_EQ(DisplayTotal(std::nullopt), 1025);
    EXPECT_EQ(DisplayTotal("300"), 300);
    EXPECT_EQ(DisplayTotal("2147483648"), 2147483648);
    EXPECT_EQ(DisplayTotal("abc"), -1);
    EXPECT_EQ(DisplayTotal("-5"), -1);
    EXPECT_EQ(ShownTotal(-1), 4294967295u);
    EXPECT_EQ(ShownTotal(5368709120), 5368709120u);
}

// The three separators count alike on every platform, and the last one of any kind decides:
// "a\b/c:d" gives "d". A remainder of "." or ".." is then emptied, as in "x/..", while "..." is an
// ordinary name and stays.
TEST(DownloadTarget, TheNamePartFollowsTheLastBackslashSlashOrColon) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report.pdf"},
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"folder/sub/report.pdf", "report.pdf"},
        {"c:report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"/absolute/name", "name"},
        {"a\\b/c:d", "d"},
        {"ends/in/", ""},
        {"ends\\", ""},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"x/..", ""},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"name with spaces.txt", "name with spaces.txt"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
    };
    for (const auto& [name, part] : cases)
        EXPECT_EQ(NamePart(name), part) << name;
}

// The row with a zero byte passes its length of 3, since a string built from the bare literal
// would end after "a". Bytes from 0x80 up are kept because they occur inside UTF-8 letters.
TEST(DownloadTarget, ControlCharactersAreRefusedAndOtherBytesKept) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"report.pdf", false},      {"a\nb.txt", true},       {std::string("a\0b", 3), true},
        {"tab\there", true},        {"del\x7f", true},        {"esc\x1b[2J", true},
        {"caf\xc3\xa9.txt", false}, {"\x80\x9f high", false}, {"", false},
    };
    for (const auto& [name, refused] : cases)
        EXPECT_EQ(HoldsControlCharacter(name), refused) << name;
}

// The separator is added even if the folder already ends in one, so "/" and "b.txt" give a doubled
// separator. A name without a usable part, such as "..", leaves the path of the folder itself.
TEST(DownloadTarget, FolderSeparatorAndPartJoinedAlways) {
    const QString sep = QDir::separator();
    EXPECT_EQ(DownloadTargetPath("/home/me", "a/b.txt"), "/home/me" + sep + "b.txt");
    EXPECT_EQ(DownloadTargetPath("/", "b.txt"), "/" + sep + "b.txt");
    EXPECT_EQ(DownloadTargetPath("/home/me", ".."), "/home/me" + sep);
    // Names made elsewhere may not be UTF-8: the part reads as Windows-1252, the folder as is.
    EXPECT_EQ(DownloadTargetPath(QString::fromUtf8("/home/jos\xc3\xa9"), "caf\xe9.txt"),
              QString::fromUtf8("/home/jos\xc3\xa9") + sep + QString::fromUtf8("caf\xc3\xa9.txt"));
}

// A nullptr marks a link that is refused. A byte that is not valid UTF-8 is percent-encoded as it
// stands, so "\xe9" becomes %E9, while an existing %20 is not encoded a second time.
TEST(FetchableUrl, OnlyHttpAndHttpsWithAHost) {
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"http://127.0.0.1:8642/ID/download/a.txt", "http://127.0.0.1:8642/ID/download/a.txt"},
        {"https://example.org/x", "https://example.org/x"},
        {"HTTP://Example.org/x", "http://example.org/x"},
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
        {"http://h/caf\xe9", "http://h/caf%E9"},
        {"http://h/already%20encoded", "http://h/already%20encoded"},
        {"ftp://h/x", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"data:text/plain,hello", nullptr},
        {"http:///nohost", nullptr},
        {"http//h/x", nullptr},
        {"h/x", nullptr},
        {"", nullptr},
        {std::string("http://h/a\0b", 12), "http://h/a%00b"},
    };
    for (const auto& [link, expected] : cases) {
        const std::optional<QUrl> url = FetchableUrl(link);
        // FullyEncoded is needed because the default form of toString decodes most escapes for
        // display, which would hide the differences the table checks.
        const std::string got = url ? url->toString(QUrl::FullyEncoded).toStdString() : "(none)";
        EXPECT_EQ(got, expected ? expected : "(none)") << link;
    }
}

// A control character in a name is shown as U+FFFD, so the line feed in "a\nb.txt" cannot split
// its entry over two lines.
TEST(DownloadReport, TheClosingMessageListsWhatWasNotPlaced) {
    EXPECT_EQ(ClosingMessage({}), "Downloading done!");
    EXPECT_EQ(ClosingMessage({{"report.pdf", "the service answered 404 Not Found"},
                              {"a\nb.txt", "the name holds a control character"}}),
              "Downloading done!\nThese files were not downloaded:\n"
              "report.pdf: the service answered 404 Not Found\n"
              "a\uFFFDb.txt: the name holds a control character");
}

} // namespace
