// The multipart body, byte for byte, and the form lists' length errors.
#include "error.h"
#include "multipart_body.h"
#include "path_parts.h"
#include "upload_texts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

// Held as a std::string so that the expected bodies below can be joined with +.
const std::string kBoundary(MultipartBoundary);

// The body as it goes out: its pieces read in order, files and all. Nothing follows the close
// delimiter, and the length announced before sending is the length sent.
std::string BodyOf(const MultipartPost& post) {
    // The size check is an EXPECT because gtest's ASSERT macros return without a value and don't
    // compile in a function that returns a string. A mismatch is recorded and the caller still
    // gets the body to compare.
    const std::string body = BodyBytes(post.body);
    EXPECT_EQ(body.size(), post.body.size());
    return body;
}

// gtest builds a new fixture for each test, so every test has an empty folder of its own. The
// folder outlives the locals of the test body, so the files are still there when BodyOf reads them
// through a post.
class MultipartBody : public ::testing::Test {
protected:
    // Takes a path relative to the folder, which may name subfolders, and returns the full path in
    // UTF-8. The QFile is closed as the function returns, so the bytes are on disk before a post
    // is built from them.
    std::string write(const QString& relative, const std::string& bytes) {
        const QString path = folder.filePath(relative);
        // Opening a QFile for writing doesn't create missing folders, so "shots/photo.jpeg" would
        // fail without this.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is passed because the content may hold zero bytes.
        file.write(bytes.data(), qint64(bytes.size()));
        return path.toStdString();
    }

    QTemporaryDir folder;
};

// The extension is what follows the last dot of the file name alone, and both kinds of slash end a
// folder: "/p/a.b/file" and "C:\a.b\file" have none, while "C:\a\b.pdf" has "pdf". Whatever isn't
// one of the known extensions, "jpe" and "txt" included, falls back to text/html.
TEST(ContentTypeLine, GoesByExtensionWithoutRegardToCase) {
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"/p/photo.Jpg", "Content-Type: image/pjpeg"},
        {"/p/photo.jpeg", "Content-Type: image/pjpeg"},
        {"/p/PIC.PNG", "Content-Type: image/x-png"},
        {"/p/report.pdf", "Content-Type: application/pdf"},
        {"/p/page.htm", "Content-Type: text/html"},
        {"/p/photo.jpe", "Content-Type: text/html"},
        {"/p/notes.txt", "Content-Type: text/html"},
        {"/p/README", "Content-Type: text/html"},
        {"/p/a.b/file", "Content-Type: text/html"},
        {"C:\\a.b\\file", "Content-Type: text/html"},
        {"C:\\a\\b.pdf", "Content-Type: application/pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentTypeLine(c.path), c.line) << c.path;
}

TEST_F(MultipartBody, OneFileIsOnePartAndTheCloseDelimiter) {
    // The literal is split after \xff because a hex escape takes in every hex digit that follows,
    // and A and B are hex digits. The count is given because the first byte is zero, where a plain
    // C string would end.
    const std::string bytes("\x00\xff"
                            "AB\r\n--x",
                            8);
    const std::string path = write("shots/photo.jpeg", bytes);

    const MultipartPost post = BuildMultipartPost({{}, {{"upload[]", path}}});

    // The folder "shots" is not sent. The line break after the content belongs to the next
    // delimiter, not to the file.
    EXPECT_EQ(BodyOf(post), "--" + kBoundary + "\r\n" +
                                "Content-Disposition: form-data; name=\"upload[]\"; "
                                "filename=\"photo.jpeg\"\r\n" +
                                "Content-Type: image/pjpeg\r\n\r\n" + bytes + "\r\n" + "--" +
                                kBoundary + "--\r\n");
    EXPECT_EQ(post.headers, "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n");
}

// Only a forward slash separates folders here, so the backslash, the colon and the space all stay
// in the name sent and go out unescaped.
TEST_F(MultipartBody, AFileGoesByTheNameAfterItsLastSlash) {
    const std::string path = write("folder/back\\slash: C.pdf", "q");
    const MultipartPost post = BuildMultipartPost({{}, {{"upload[]", path}}});
    EXPECT_NE(BodyOf(post).find("; filename=\"back\\slash: C.pdf\"\r\n"
                                "Content-Type: application/pdf\r\n\r\nq\r\n"),
              std::string::npos)
        << BodyOf(post);
}

TEST_F(MultipartBody, FieldsThenFilesWithEmptyContentAndEscapedNames) {
    const std::string empty = write("empty.pdf", "");
    // The first list holds the fields as name and value, the second the files as field name and
    // path. An empty path stands for a file input with nothing chosen.
    const MultipartPost post = BuildMultipartPost(
        {{{"note", "two\r\nlines \"quoted\""}, {"a\"b\r\nc", ""}},
         {{"upload[]", empty}, {"blank", ""}, {"x", write("we\"ird\nname", "z")}}});

    // Names are escaped so that they can't end the quoted string or the header line: a quote
    // becomes %22, CR %0D and LF %0A. Values go out raw. An empty file still has the line break
    // after its content, but the part with no path has no content line at all: the next delimiter
    // comes straight after its blank line.
    EXPECT_EQ(
        BodyOf(post),
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" +
            "two\r\nlines \"quoted\"\r\n" + "--" + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\n\r\n" + "--" +
            kBoundary + "\r\nContent-Disposition: form-data; name=\"upload[]\"; " +
            "filename=\"empty.pdf\"\r\nContent-Type: application/pdf\r\n\r\n\r\n" + "--" +
            kBoundary + "\r\nContent-Disposition: form-data; name=\"blank\"; filename=\"\"\r\n" +
            "Content-Transfer-Encoding: binary\r\n\r\n" + "--" + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"x\"; filename=\"we%22ird%0Aname\"\r\n" +
            "Content-Type: text/html\r\n\r\nz\r\n" + "--" + kBoundary + "--\r\n");
}

TEST_F(MultipartBody, ABoundaryInTheContentIsReplacedForThatPost) {
    // Holds both a part delimiter and a close delimiter, so a body sent with the usual boundary
    // would appear to end inside the content.
    const std::string inFile = "\r\n--" + kBoundary + "\r\nfake part\r\n--" + kBoundary + "--\r\n";
    struct Case {
        const char* what;
        FormLists lists;
        std::string content;
    };
    // Across the joins of what the scan reads: a slice's end (every 1 MiB) and the end of the
    // part of the file one of its threads reads (every quarter), and at the very end of a file.
    const auto across = [&](size_t at) {
        // The text goes in 10 bytes before the join. Its first 4 bytes are the line break and two
        // dashes, so the boundary starts 6 bytes before the join and runs over it. As many bytes
        // are replaced as are put in, so the file stays 8 MiB and its quarters end at 2, 4 and 6
        // MiB.
        std::string bytes(8 << 20, 'a');
        bytes.replace(at - 10, inFile.size(), inFile);
        return bytes;
    };
    // No byte follows the boundary, so a scan that stops short of the last bytes would miss it.
    const std::string atEnd = std::string(5000, 'z') + "--" + kBoundary;
    const std::string slice = across(1 << 20), quarter = across(2 << 20), third = across(6 << 20);
    const Case cases[] = {
        {"in a value", {{{"v", inFile}}, {}}, inFile},
        {"in a name", {{{"n--" + kBoundary, "v"}}, {}}, "v"},
        {"in a file", {{}, {{"upload[]", write("trap.bin", inFile)}}}, inFile},
        {"across two slices", {{}, {{"upload[]", write("slice.bin", slice)}}}, slice},
        {"across two parts", {{}, {{"upload[]", write("quarter.bin", quarter)}}}, quarter},
        {"across the last parts", {{}, {{"upload[]", write("third.bin", third)}}}, third},
        {"at a file's end", {{}, {{"upload[]", write("end.bin", atEnd)}}}, atEnd},
    };
    for (const Case& c : cases) {
        const MultipartPost post = BuildMultipartPost(c.lists);
        const std::string body = BodyOf(post);
        // The new boundary has the old one's length, and the header must announce the one the body
        // uses, or the receiver could not split the body.
        EXPECT_NE(post.boundary, kBoundary) << c.what;
        EXPECT_EQ(post.boundary.size(), kBoundary.size()) << c.what;
        EXPECT_EQ(post.headers,
                  "Content-Type: multipart/form-data; boundary=" + post.boundary + "\r\n");
        EXPECT_EQ(c.content.find(post.boundary), std::string::npos) << c.what;
        // Two delimiters: the part's and the closing one; the content stays whole between them.
        const std::string delimiter = "--" + post.boundary;
        // The search for the second delimiter starts past the first one. Had the new boundary
        // turned up in the content, the text from there on would be longer than the closing line,
        // and the comparison below would fail.
        ASSERT_EQ(body.find(delimiter), 0u) << c.what;
        const size_t close = body.find(delimiter, delimiter.size());
        EXPECT_EQ(body.substr(close), delimiter + "--\r\n") << c.what;
        EXPECT_NE(body.find("\r\n\r\n" + c.content + "\r\n" + delimiter + "--"), std::string::npos)
            << c.what;
    }
}

TEST_F(MultipartBody, AFileThatCannotBeOpenedNamesItsPathAndTheReason) {
    const std::string missing = folder.filePath("gone.txt").toStdString();
    const std::string directory = folder.path().toStdString();
    struct Case {
        std::string path;
        std::string reason;
    };
    // The wording for a directory differs from that for a missing file, so only a piece of each
    // reason is looked for.
    for (const Case& c :
         {Case{missing, "No such file or directory"}, Case{directory, "directory"}}) {
        try {
            BuildMultipartPost({{}, {{"upload[]", c.path}}});
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const Error& error) {
            const std::string message = error.what();
            // rfind with position 0 can match only at the start, so this checks the message's
            // opening, path included.
            EXPECT_EQ(message.rfind("Cannot open file \"" + c.path + "\". ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST(FormLists, UnequalLengthsRaiseTheRoutinesErrors) {
    const std::vector<std::string> one{"a"}, none;
    struct Case {
        std::vector<std::string> names, values, fileNames, fileValues;
        std::string_view message;
    };
    // The fields are checked before the files: the second case has both pairs unequal and gets the
    // fields' message. The third shows that two empty field lists count as equal.
    const Case cases[] = {
        {one, none, one, one, NamesValuesLengthError},
        {one, none, one, none, NamesValuesLengthError},
        {none, none, one, none, FileNamesValuesLengthError},
    };
    for (const Case& c : cases) {
        try {
            PairFormLists(c.names, c.values, c.fileNames, c.fileValues);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Error& error) {
            // Making a std::string of the message compares the text, not the pointers.
            EXPECT_EQ(error.what(), std::string(c.message));
        }
    }
    const FormLists lists = PairFormLists({"n"}, {"v"}, {"f"}, {"/p"});
    ASSERT_EQ(lists.fields.size(), 1u);
    EXPECT_EQ(lists.fields[0].value, "v");
    ASSERT_EQ(lists.files.size(), 1u);
    EXPECT_EQ(lists.files[0].value, "/p");
}

} // namespace
