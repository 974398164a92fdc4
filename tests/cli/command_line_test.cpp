#include "cli_run.h"
#include "hashcode_codec.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

std::string PairLines(const std::string& link, const std::string& name) {
    return HashcodeEncodeTwice(link) + "\r\n" + HashcodeEncodeTwice(name) + "\r\n";
}

TEST(CommandLine, ExitCodesAndWhereTheWordsGo) {
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* inOut; // a piece of standard output, or "" for none expected
        const char* inErr; // a piece of standard error, or "" for none expected
    };
    const Case cases[] = {
        {"no command", {}, 2, "", "no command given"},
        {"unknown command", {"fetch"}, 2, "", "unknown command 'fetch'"},
        {"general help", {"--help"}, 0, "Commands:", ""},
        {"version", {"--version"}, 0, "orvanta 1.", ""},
        {"version, short", {"-V"}, 0, "orvanta 1.", ""},
        {"a command's version", {"files", "-V"}, 0, "orvanta 1.", ""},
        {"upload's version", {"upload", "--version"}, 0, "orvanta 1.", ""},
        {"verbose without a command", {"-v"}, 2, "", "-v (--verbose) goes after a command"},
        {"files help", {"files", "--help"}, 0, "Usage: orvanta files", ""},
        {"files, unknown option", {"files", "--bogus"}, 2, "", "orvanta files: Unknown option"},
        {"files, two hashcodes", {"files", "a", "b"}, 2, "", "one hashcode at a time"},
        {"files, missing file",
         {"files", "/nonexistent/code.txt"},
         1,
         "",
         "cannot read the hashcode \"/nonexistent/code.txt\""},
    };
    for (const Case& c : cases) {
        const CliResult result = RunCli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        if (*c.inOut)
            EXPECT_NE(result.out.find(c.inOut), std::string::npos) << c.what << ": " << result.out;
        else
            EXPECT_EQ(result.out, "") << c.what;
        if (*c.inErr)
            EXPECT_NE(result.err.find(c.inErr), std::string::npos) << c.what << ": " << result.err;
        else
            EXPECT_EQ(result.err, "") << c.what;
    }
}

TEST(FilesCommand, ListsNamesFromAFileOrStandardInput) {
    const std::string hashcode = PairLines("http://h/a/download/one.txt", "one.txt") +
                                 PairLines("http://h/b/download/two.pdf", "two.pdf") +
                                 HashcodeEncodeTwice("http://h/c/download/dangling");
    const CliResult fromInput = RunCli({"files"}, hashcode);
    EXPECT_EQ(fromInput.exitCode, 0);
    EXPECT_EQ(fromInput.out, "one.txt\ntwo.pdf\n");
    EXPECT_EQ(RunCli({"files", "-"}, hashcode).out, "one.txt\ntwo.pdf\n");

    QTemporaryDir folder;
    QFile file(folder.filePath("uploaded.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(hashcode.data(), qint64(hashcode.size()));
    file.close();
    EXPECT_EQ(RunCli({"files", file.fileName()}).out, "one.txt\ntwo.pdf\n");
}

TEST(FilesCommand, ReadsTheWindowsWay) {
    // A foreign character ends a line's decoding; a blank line shifts the pairing; a name's
    // control characters cannot reach the terminal.
    const std::string whole = HashcodeEncodeTwice("report.pdf");
    const std::string damaged = whole.substr(0, 8) + ' ' + whole.substr(8);
    const std::string blankShifted = "\r\n" + PairLines("http://h/a/download/x", "x");
    struct Case {
        const char* what;
        std::string hashcode;
        std::string listed;
    };
    const Case cases[] = {
        {"damaged name line", HashcodeEncodeTwice("link") + "\r\n" + damaged + "\r\n",
         HashcodeDecodeTwice(damaged) + "\n"},
        {"blank line first", blankShifted, "http://h/a/download/x\n"},
        {"LF line breaks", HashcodeEncodeTwice("l") + "\n" + HashcodeEncodeTwice("n") + "\n",
         "n\n"},
        {"escape sequence in a name", PairLines("l", "a\x1b[2Jb\nc"), "a?[2Jb?c\n"},
        {"not UTF-8", PairLines("l", "caf\xe9"), "caf\xc3\xa9\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunCli({"files"}, c.hashcode).out, c.listed) << c.what;
}

} // namespace
