/*
 * Clicks the buttons that save the hashcode box and list its files, then compares the bytes on
 * disk and the recorded dialogs. Both start from the text of Memo2. Saving writes uploaded.txt by
 * its bare name, so it lands in the temporary current directory that the fixture sets, where
 * path() looks for it.
 */
#include "window_fixture.h"

#include "hashcode_codec.h"
#include "tlistbox.h"
#include "tmemo.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

namespace {

using namespace orvanta;

// The marker text keeps a missing file apart from an empty one, which would otherwise both compare
// equal to QByteArray().
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST_F(WindowTest, SaveCodeWritesTheBoxByteForByte) {
    form_->Button6->click(); // an empty box gives an empty file
    EXPECT_TRUE(QFile::exists(path("uploaded.txt")));
    EXPECT_EQ(FileBytes(path("uploaded.txt")), QByteArray());

    // Mixed line ends, a missing last line end and a no-break space (C2 A0 in UTF-8) would each
    // show a conversion on the way to disk.
    form_->Memo2->setText("first\nsecond\r\n\r\nlast\xC2\xA0");
    form_->Button6->click();
    EXPECT_EQ(FileBytes(path("uploaded.txt")), QByteArray("first\nsecond\r\n\r\nlast\xC2\xA0"));

    // What the user pastes is kept in CR LF lines.
    form_->Memo2->Clear();
    QApplication::clipboard()->setText("first\nsecond\r\n\r\nlast");
    form_->Memo2->paste();
    form_->Button6->click();
    EXPECT_EQ(FileBytes(path("uploaded.txt")), QByteArray("first\r\nsecond\r\n\r\nlast"));
    EXPECT_TRUE(dialogs_.errors.isEmpty());
}

TEST_F(WindowTest, SaveCodeThatCannotWriteShowsTheErrorAndChangesNothing) {
    // A folder of that name stands where the file would go.
    ASSERT_TRUE(QDir(folder_.path()).mkdir("uploaded.txt"));
    form_->Memo2->setText("kept\r\n");
    form_->Button6->click();
    ASSERT_EQ(dialogs_.errors.size(), 1);
    EXPECT_TRUE(
        dialogs_.errors[0].startsWith("Cannot create file \"" + path("uploaded.txt") + "\". "))
        << dialogs_.errors[0].toStdString();
    EXPECT_EQ(form_->Memo2->Text(), "kept\r\n");
    EXPECT_TRUE(QFileInfo(path("uploaded.txt")).isDir());
}

TEST_F(WindowTest, FilesListsTheNamesOfThePastedHashcode) {
    std::string box;
    for (const char* name : {"one.txt", "two words.pdf", "\xc3\xa9t\xc3\xa9.png"}) {
        box += HashcodeEncodeTwice(std::string("http://h/x/download/") + name) + "\n";
        box += HashcodeEncodeTwice(name) + "\n";
    }
    // Three names at two lines each plus this one make the 7 rows expected in ListBox1, while the
    // message names just the three complete pairs.
    box += HashcodeEncodeTwice("http://h/odd"); // a link line without its name line
    form_->Memo2->setText(box);
    form_->Button9->click();
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0],
              QString::fromUtf8("That hashcode containing:\r\none.txt\r\ntwo words.pdf\r\n"
                                "\xc3\xa9t\xc3\xa9.png\r\n"));
    EXPECT_EQ(form_->ListBox1->Count(), 7);
}

} // namespace
