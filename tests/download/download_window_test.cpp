// The Download and Select Download Dir buttons end to end: the window on the offscreen platform,
// the reference service in-process, real files in temporary folders.
#include "caption_recorder.h"
#include "download_fixture.h"
#include "hashcode_codec.h"
#include "loopback_ports.h"
#include "part_names.h"
#include "range_origin.h"
#include "scripted_dialogs.h"
#include "test_server.h"
#include "tform1.h"
#include "tlabel.h"
#include "tmemo.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvanta;

using namespace std::chrono_literals;
using orvanta::service::Misbehaviour;
using orvanta::service::Route;
using orvanta::service::TestServer;

// A run that reaches its end shows two messages: this one, then one that starts with kDone and
// goes on with a list if some files were not placed.
const QString kPreparing = "Preparing to download. It may take a while";
const QString kDone = "Downloading done!";

// The window downloads into the process's current folder, so the fixture makes a temporary folder
// current for each test and checks what lands there. Tests fill the hashcode box with paste, click
// a button, then read the recorded dialogs, captions and files.
class DownloadWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the assertion, because TearDown also runs when SetUp fails and needs a
        // folder to go back to.
        previousFolder_ = QDir::currentPath();
        ASSERT_TRUE(QDir(root.path()).mkdir("downloads"));
        QDir::setCurrent(downloads());
        Settings settings;
        settings.serviceHost = server.host();
        settings.connectTimeout = 5s;
        settings.idleTimeout = 5s;
        form = std::make_unique<TForm1>(settings, dialogs);
        states = std::make_unique<CaptionRecorder>(*form->Label6);
    }
    // The recorder watches a label the form owns, so it goes before the form. The current folder
    // is left here because the temporary folder is deleted afterwards, when the fixture's members
    // are destroyed.
    void TearDown() override {
        states.reset();
        form.reset();
        QDir::setCurrent(previousFolder_);
    }

    QString downloads() const { return root.filePath("downloads"); }
    // Stores the bytes on the test server and returns their full address. The name given here
    // belongs to the link alone; the name of the downloaded file comes from the line that follows
    // the link in the box.
    std::string link(const std::string& name, const std::string& bytes) {
        return "http://" + server.host() + server.storeBytes(name, bytes);
    }
    // The hashcode box holds these lines, each encoded twice.
    void paste(const std::vector<std::string>& plainLines) {
        // Each line is encoded on its own and then ended with CR LF, so a line feed inside a name
        // stays part of that name and does not start a new line. An empty list leaves the box
        // empty.
        std::string text;
        for (const std::string& line : plainLines)
            text += HashcodeEncodeTwice(line) + "\r\n";
        form->Memo2->setText(text);
    }
    // Counts attempts by their "Connecting..." caption, not by real connections. A blank link
    // shows the caption too although nothing is sent, while a name refused beforehand shows none.
    // A file normally counts 2, as it is fetched twice.
    qsizetype fetches() const { return states->captions.count("Connecting..."); }

    TestServer server;
    QTemporaryDir root;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<CaptionRecorder> states;

private:
    QString previousFolder_;
};

TEST_F(DownloadWindow, ThreePairsGiveThreeWholeFilesEachFetchedTwice) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"first.bin", PatternBytes(300)},
        {"second file.txt", "text with a zero\0 byte"},
        {"third.bin", PatternBytes(200000)},
    };
    // The box wants links and names in turn: the link first, then the name its file gets.
    std::vector<std::string> lines;
    for (const auto& [name, bytes] : files) {
        lines.push_back(link(name, bytes));
        lines.push_back(name);
    }
    paste(lines);

    form->Button7->click();
    EXPECT_EQ(dialogs.messages, QStringList({kPreparing, kDone}));
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    EXPECT_EQ(Entries(downloads()), QStringList({"first.bin", "second file.txt", "third.bin"}));
    // The comparison sits inside EXPECT_TRUE so that a mismatch prints the file's name and not up
    // to 200000 bytes of content.
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(ReadBytes(QDir(downloads()).filePath(QString::fromStdString(name))) == bytes)
            << name;
    // Three files at two fetches each. Afterwards the progress label is empty, while the name
    // label still shows the last file.
    EXPECT_EQ(fetches(), 6);
    EXPECT_EQ(form->Label7->Caption(), "third.bin");
    EXPECT_EQ(form->Label6->Caption(), "");
}

TEST_F(DownloadWindow, PairsAreTakenByPositionAlone) {
    const std::string a = link("a.bin", "bytes of a");
    const std::string b = link("b.bin", "bytes of b");
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        qsizetype fetches;
        QStringList files;
        // Rows that leave this out expect the plain closing message, with no list of files.
        QString closing = kDone;
    };
    const QString notPlaced = kDone + "\nThese files were not downloaded:\n";
    const std::vector<Case> cases = {
        {"an empty box", {}, 0, {}},
        {"a single line", {a}, 0, {}},
        {"a pair and a line", {a, "a.bin", b}, 2, {"a.bin"}},
        {"a dead link goes on to the next pair",
         {"http://" + server.host() + "/nosuchid/download/x", "x.bin", b, "b.bin"},
         4,
         {"b.bin"},
         notPlaced + "x.bin: the service answered 404 Not Found"},
        // The blank line takes the link place: its pair names b.bin (the link's last part) and
        // fetches nothing; the name line left over is ignored.
        {"a blank line shifts the pairing",
         {a, "a.bin", "", b, "b.bin"},
         4,
         {"a.bin"},
         notPlaced + QString::fromStdString(b) + ": its link is not an http or https address"},
        {"two pairs with one name: the later wins",
         {a, "same.bin", b, "same.bin"},
         4,
         {"same.bin"}},
    };
    // The folder, the messages and the captions carry over from row to row, so they are cleared
    // before each run. Otherwise counts and file lists would include those of earlier rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& entry : Entries(downloads()))
            QFile::remove(QDir(downloads()).filePath(entry));
        dialogs.messages.clear();
        states->captions.clear();
        paste(c.lines);

        form->Button7->click();
        EXPECT_EQ(dialogs.messages, QStringList({kPreparing, c.closing}));
        EXPECT_EQ(fetches(), c.fetches);
        EXPECT_EQ(Entries(downloads()), c.files);
    }
    // Looks at what the last row left behind, so the row with two equal names has to stay last in
    // the table.
    EXPECT_EQ(ReadBytes(QDir(downloads()).filePath("same.bin")), "bytes of b");
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

// Six pairs lead to six attempts: report.pdf, refused.bin and good.bin are tried twice each, and
// the other three names are turned down before any fetch. The reasons appear in the order of the
// pairs, one for each file even though it was tried twice.
TEST_F(DownloadWindow, TheClosingMessageListsEveryFileNotPlacedWithItsReason) {
    const RefusingPort refusing;
    const std::string good = link("good.bin", "good bytes");
    // Built with the program's own naming function, so the test keeps matching if the form of part
    // names changes.
    const std::string partName = PartNameOf("good.bin").toStdString();
    paste({"http://" + server.host() + "/nosuchid/download/report.pdf", "report.pdf",
           "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x", "refused.bin", good,
           "a\nb.txt", good, "tab\there.txt", good, partName, good, "good.bin"});

    form->Button7->click();
    EXPECT_EQ(dialogs.messages,
              QStringList({kPreparing, kDone +
                                           "\nThese files were not downloaded:\n"
                                           "report.pdf: the service answered 404 Not Found\n"
                                           "refused.bin: the server refused the connection\n"
                                           "a\uFFFDb.txt: the name holds a control character\n"
                                           "tab\uFFFDhere.txt: the name holds a control "
                                           "character\n" +
                                           QString::fromStdString(partName) +
                                           ": the name is one the download keeps for its "
                                           "part files"}));
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_EQ(Entries(downloads()), QStringList{"good.bin"});
    // Names with a control character, or of a part file's form, are not fetched at all.
    EXPECT_EQ(fetches(), 6);
    EXPECT_EQ(form->Label7->Caption(), "good.bin");
}

// Answers that would have replaced a good file with wrong bytes: each is a failed download,
// fetched twice as any file, the old file kept, the reason in the closing message, no part left.
TEST_F(DownloadWindow, AnAnswerThatIsNotTheWholeFileNeverReplacesOne) {
    using Forged = RangeOrigin::Forged;
    // The ranges in the table below are written for this length: bytes 0 to 959 are the whole
    // file. Another length needs other ranges.
    const std::string bytes = PatternBytes(960);
    struct Case {
        const char* what;
        RangeOrigin::Faults faults;
        const char* reason; // nullptr: placed
    };
    // A 206 to a request that asked for no range is accepted if its range covers the whole stated
    // size, as 0-959 of 960 does in the last row. With "*" for the size the same bytes are
    // refused, because nothing shows that they are complete.
    const std::vector<Case> cases = {
        {"a 206 of ten bytes to a plain request",
         {.forged = Forged{206, "bytes 0-9/960", 10, true}},
         "the service sent only part of the file"},
        {"a 206 without the file's size",
         {.forged = Forged{206, "bytes 0-959/*", 960, true}},
         "the service sent only part of the file"},
        {"a digest of other bytes",
         {.wrongDigest = true},
         "the bytes do not match the service's digest"},
        {"a 416 to a plain request",
         {.forged = Forged{416, "bytes */960", 0, true}},
         "the service answered 416 Range Not Satisfiable"},
        {"a 206 that is the whole file",
         {.forged = Forged{206, "bytes 0-959/960", 960, true}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new origin for each row keeps one row's faults out of the next.
        RangeOrigin origin(bytes);
        origin.setFaults(c.faults);
        const QString target = QDir(downloads()).filePath("f.txt");
        // Written anew for each row, so that a kept file can be told from a replaced one by its
        // content.
        WriteBytes(target, "a good older file");
        dialogs.messages.clear();
        states->captions.clear();
        paste({origin.url("f.txt"), "f.txt"});

        form->Button7->click();
        const QString closing =
            c.reason ? kDone + "\nThese files were not downloaded:\nf.txt: " + c.reason : kDone;
        EXPECT_EQ(dialogs.messages, QStringList({kPreparing, closing}));
        EXPECT_TRUE(dialogs.errors.isEmpty());
        // The second fetch is made even when the first has failed, yet the closing message names
        // the file once.
        EXPECT_EQ(fetches(), 2);
        EXPECT_TRUE(ReadBytes(target) == (c.reason ? "a good older file" : bytes));
        EXPECT_EQ(Entries(downloads()), QStringList{"f.txt"});
    }
}

// The folders in a name are dropped, not created: the four names keep what follows their last
// separator, so "sub/dir/nested.bin" lands as nested.bin. Backslash and colon count as separators
// here too, although this platform allows them in file names.
TEST_F(DownloadWindow, NamesWithFoldersLandInTheDownloadFolder) {
    const std::string bytes = "never outside";
    paste({link("x", bytes), "../../escape.bin", link("x", bytes), "sub/dir/nested.bin",
           link("x", bytes), "C:\\Users\\me\\windows.bin", link("x", bytes), "d:drive.bin"});
    form->Button7->click();
    EXPECT_EQ(dialogs.messages, QStringList({kPreparing, kDone}));
    // The exact list also shows that no "sub" folder was made.
    EXPECT_EQ(Entries(downloads()),
              QStringList({"drive.bin", "escape.bin", "nested.bin", "windows.bin"}));
    EXPECT_EQ(Entries(root.path()), QStringList{"downloads"});
}

// The part file's name is as long whatever the target's: a name of 255 bytes, the file
// system's limit, downloads as any other.
TEST_F(DownloadWindow, ANameAsLongAsTheFileSystemAllowsDownloads) {
    // 251 letters and the four characters of ".bin" make 255 bytes. A part name formed by adding a
    // suffix to this name would be too long to create.
    const std::string name = std::string(251, 'n') + ".bin";
    paste({link("long.bin", "long bytes"), name});
    form->Button7->click();
    EXPECT_EQ(dialogs.messages, QStringList({kPreparing, kDone}));
    EXPECT_EQ(ReadBytes(QDir(downloads()).filePath(QString::fromStdString(name))), "long bytes");
    EXPECT_EQ(Entries(downloads()), QStringList{QString::fromStdString(name)});
}

// Each of these names has an empty last part, so the target path is the folder plus a separator,
// which cannot be opened as a file. Unlike a failed fetch, this ends the whole run: an error box
// appears in place of the closing message, and the pairs that follow are not tried.
TEST_F(DownloadWindow, ANameThatIsNoFileEndsTheRunWithTheFileError) {
    const std::string good = link("good.bin", "good bytes");
    const std::string later = link("later.bin", "later bytes");
    for (const char* name : {"..", ".", "", "folder/", "C:\\"}) {
        SCOPED_TRACE(name);
        for (const QString& entry : Entries(downloads()))
            QFile::remove(QDir(downloads()).filePath(entry));
        dialogs.messages.clear();
        dialogs.errors.clear();
        // The bad name stands between two good pairs to show both sides: good.bin, placed before
        // the error, stays, and later.bin is not downloaded.
        paste({good, "good.bin", good, name, later, "later.bin"});

        form->Button7->click();
        EXPECT_EQ(dialogs.messages, QStringList{kPreparing});
        // The box shows the error's text with a full stop added; the Error thrown by the core
        // fetch has none.
        EXPECT_EQ(dialogs.errors,
                  QStringList{"Cannot create file \"" + QDir::toNativeSeparators(downloads()) +
                              "/\". Is a directory."});
        EXPECT_EQ(Entries(downloads()), QStringList{"good.bin"});
        EXPECT_EQ(Entries(root.path()), QStringList{"downloads"});
    }
}

// The target path is worked out anew for each of the two fetches, from the folder that is current
// at that moment, so one pair can leave a copy in two folders.
TEST_F(DownloadWindow, AFolderChangeBetweenTheTwoFetchesPutsTheSecondCopyInTheNewFolder) {
    ASSERT_TRUE(QDir(root.path()).mkdir("elsewhere"));
    const QString elsewhere = root.filePath("elsewhere");
    paste({link("moved.bin", "moved bytes"), "moved.bin"});
    // The first fetch ends by clearing its caption and handling events: another handler changes
    // the folder there.
    QObject context;
    // The context object ends the connection when the test body returns. The form lives on until
    // TearDown, and a later caption change would otherwise run a lambda whose captured variables
    // are gone.
    QObject::connect(form->Label6, &TLabel::captionChanged, &context, [&](const QString& caption) {
        // The folder test makes the change happen once: by the time the second fetch clears its
        // caption, the new folder is already current.
        if (caption.isEmpty() && QDir::currentPath() != elsewhere)
            QDir::setCurrent(elsewhere);
    });

    form->Button7->click();
    EXPECT_EQ(dialogs.messages, QStringList({kPreparing, kDone}));
    EXPECT_EQ(ReadBytes(QDir(downloads()).filePath("moved.bin")), "moved bytes");
    EXPECT_EQ(ReadBytes(QDir(elsewhere).filePath("moved.bin")), "moved bytes");
}

// A second click while a file is on its way runs a download of its own, which leaves the file
// the first one is writing alone: two writers never share a part. The first run places it.
TEST_F(DownloadWindow, ASecondRunLeavesAFileTheFirstIsWritingAlone) {
    const std::string bytes = PatternBytes(512 * 1024);
    // 512 KiB in pieces of 64 KiB makes eight pieces 20 ms apart, which keeps the first fetch busy
    // long enough for the second click to arrive during it.
    server.misbehave(Route::Download, Misbehaviour{.dripBytes = 64 * 1024, .dripInterval = 20ms});
    paste({link("slow.bin", bytes), "slow.bin"});
    QObject context;
    bool clicked = false;
    QObject::connect(form->Label6, &TLabel::captionChanged, &context, [&](const QString& caption) {
        // The caption comes back in later fetches, so the flag keeps this to one extra click. The
        // timer puts the click off until the running fetch handles events, so that it does not run
        // inside the label's own signal.
        if (caption == "0 of 0 bytes" && !clicked) {
            clicked = true;
            QTimer::singleShot(0, form->Button7, &QPushButton::click);
        }
    });

    form->Button7->click();
    EXPECT_TRUE(clicked);
    // The second run is nested in the first one's event handling, so both of its messages come
    // between the two of the first: preparing, preparing, the refusal, then the plain closing
    // message of the first run.
    EXPECT_EQ(dialogs.messages,
              QStringList({kPreparing, kPreparing,
                           kDone + "\nThese files were not downloaded:\n"
                                   "slow.bin: another download of this file is running",
                           kDone}));
    EXPECT_TRUE(ReadBytes(QDir(downloads()).filePath("slow.bin")) == bytes);
    EXPECT_EQ(Entries(downloads()), QStringList{"slow.bin"});
}

TEST_F(DownloadWindow, ClosingTheWindowLetsTheDownloadRunToItsEnd) {
    paste({link("one.bin", PatternBytes(5000)), "one.bin", link("two.bin", "two"), "two.bin"});
    // The window has to be visible first, or there would be nothing to close and the condition in
    // the handler below would not hold.
    form->show();
    // The user closes the window while the first fetch connects.
    QObject context;
    QObject::connect(form->Label6, &TLabel::captionChanged, &context, [&](const QString& caption) {
        // Closing hides the window but does not destroy it, since the fixture owns the form. The
        // visibility check stops the later fetches from asking for another close.
        if (caption == "Connecting..." && form->isVisible())
            QTimer::singleShot(0, form.get(), &QWidget::close);
    });

    form->Button7->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(dialogs.messages, QStringList({kPreparing, kDone}));
    // Two files at two fetches each: the close neither cut off the running fetch nor skipped the
    // rest.
    EXPECT_EQ(fetches(), 4);
    EXPECT_EQ(ReadBytes(QDir(downloads()).filePath("one.bin")), PatternBytes(5000));
    EXPECT_EQ(ReadBytes(QDir(downloads()).filePath("two.bin")), "two");
}

TEST_F(DownloadWindow, TheFolderDialogMakesTheChosenFolderCurrentAndCancelChangesNothing) {
    ASSERT_TRUE(QDir(root.path()).mkdir("chosen"));
    // The three answers are used up in order: a cancelled dialog, a folder that does not exist,
    // and one that does. The first two must leave the current folder as it was.
    dialogs.folderAnswers = {std::nullopt, root.filePath("missing"), root.filePath("chosen")};

    form->Button8->click();
    EXPECT_EQ(QDir::currentPath(), downloads());
    form->Button8->click();
    EXPECT_EQ(QDir::currentPath(), downloads());
    form->Button8->click();
    EXPECT_EQ(QDir::currentPath(), root.filePath("chosen"));

    // Each click asks once, and even the missing folder is passed over without a message or an
    // error.
    EXPECT_EQ(dialogs.folderPrompts, QStringList(3, "Where may i download?"));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

} // namespace
