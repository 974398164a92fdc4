// A build with another hashcode table: what either shell or the service's page writes, both
// shells read.
#include "action_path.h"
#include "cli_run.h"
#include "eight_bit_text.h"
#include "event_pump.h"
#include "hashcode_pairs.h"
#include "html_document.h"
#include "pages.h"
#include "scripted_dialogs.h"
#include "test_server.h"
#include "text_lines.h"
#include "tform1.h"
#include "tlistbox.h"
#include "tmemo.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;
using namespace std::chrono_literals;
using orvanta::service::TestServer;

// Other characters than the standard table's, in another order, two of them special in HTML.
const std::string kOtherTable = "0123456789<>abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
}

QString WriteFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
    return path;
}

const HtmlElement* ElementWithId(const HtmlElement& element, const QString& id) {
    for (const HtmlAttribute& attribute : element.attributes())
        if (attribute.name == u"id" && attribute.value == id)
            return &element;
    for (const HtmlNode* child : element.children())
        if (child->type() == HtmlNode::Type::Element)
            if (const HtmlElement* found =
                    ElementWithId(*static_cast<const HtmlElement*>(child), id))
                return found;
    return nullptr;
}

// What a person copies from the hashcode box of the service's answer page.
std::string PageHashcode(const std::string& page) {
    const auto document = ParseHtml(QByteArray::fromStdString(page), "text/html; charset=utf-8");
    const HtmlElement* box = ElementWithId(*document->documentElement(), "hashcode");
    if (!box)
        return "<no hashcode box>";
    QString text;
    for (const HtmlNode* child : box->children())
        if (child->type() == HtmlNode::Type::Text)
            text += static_cast<const HtmlCharacterData*>(child)->data();
    return ToEightBit(text);
}

class OneHashcodeFormat : public ::testing::Test {
protected:
    OneHashcodeFormat() {
        settings.serviceHost = server.host();
        settings.hashcodeAlphabet = kOtherTable;
        settings.timer1Interval = 50ms;
        settings.timer2Interval = 200ms;
        settings.queuePause = 10ms;
        form = std::make_unique<TForm1>(settings, dialogs);
    }
    ~OneHashcodeFormat() override { QDir::setCurrent(previous); }

    // The window's Files and Download on the hashcode: the names listed, the files placed.
    void expectTheWindowReads(const std::string& hashcode, const std::string& name,
                              const std::string& bytes) {
        QTemporaryDir into;
        QDir::setCurrent(into.path());
        form->Memo2->setText(hashcode);
        dialogs.messages.clear();
        form->Button9->click();
        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_EQ(dialogs.messages.back(), QStringLiteral("That hashcode containing:\r\n") +
                                               QString::fromStdString(name) + "\r\n");
        form->Button7->click();
        EXPECT_EQ(Contents(QDir(into.path()).filePath(QString::fromStdString(name))), bytes);
        QDir::setCurrent(previous);
    }

    TestServer server;
    Settings settings;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
};

TEST_F(OneHashcodeFormat, TheCommandLinesLinesReadInTheWindow) {
    const QString path = WriteFile(folder.filePath("from the command line.txt"), "command bytes");
    const CliResult upload = RunCli({"upload", path}, {}, settings);
    ASSERT_EQ(upload.exitCode, 0) << upload.err;
    const std::vector<HashcodeEntry> entries =
        DecodeHashcodePairs(SplitLines(upload.out), kOtherTable);
    ASSERT_EQ(entries.size(), 1u) << upload.out;
    EXPECT_EQ(entries[0].name, "from the command line.txt");
    EXPECT_TRUE(entries[0].link.starts_with("http://" + server.host() + "/")) << entries[0].link;

    expectTheWindowReads(upload.out, "from the command line.txt", "command bytes");
}

TEST_F(OneHashcodeFormat, TheWindowsLinesReadOnTheCommandLine) {
    ASSERT_TRUE(PumpUntil([&] { return HasUploadForm(form->Memo1->Text()); }));
    form->filez->Assign({WriteFile(folder.filePath("from the window.txt"), "window bytes")});
    QTimer::singleShot(0, form->Button1, &QPushButton::click);
    ASSERT_TRUE(PumpUntil([&] { return form->Memo2->Lines().size() == 2; }))
        << dialogs.errors.join('\n').toStdString();
    const std::string hashcode = form->Memo2->Text();

    const CliResult files = RunCli({"files"}, hashcode, settings);
    EXPECT_EQ(files.out, "from the window.txt\n") << files.err;
    QTemporaryDir into;
    const CliResult download = RunCli({"download", "-d", into.path()}, hashcode, settings);
    EXPECT_EQ(download.exitCode, 0) << download.err;
    EXPECT_EQ(Contents(into.filePath("from the window.txt")), "window bytes");

    // The standard table cannot read them.
    Settings standard = settings;
    standard.hashcodeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    EXPECT_NE(RunCli({"files"}, hashcode, standard).out, "from the window.txt\n");
}

TEST_F(OneHashcodeFormat, TheServicePagesLinesReadInBothShells) {
    const std::string name = "from the page.txt";
    const std::string path = server.storeBytes(name, "page bytes"); // "/ID/download/NAME"
    const std::string id = path.substr(1, path.find('/', 1) - 1);
    const std::string page =
        service::AnswerPageHtml({{id, "key", name, 10}}, "http://" + server.host(), kOtherTable);
    const std::string hashcode = PageHashcode(page);
    ASSERT_NE(hashcode.find_first_of("<>"), std::string::npos) << hashcode;

    EXPECT_EQ(RunCli({"files"}, hashcode, settings).out, name + "\n");
    QTemporaryDir into;
    const CliResult download = RunCli({"download", "-d", into.path()}, hashcode, settings);
    EXPECT_EQ(download.exitCode, 0) << download.err;
    EXPECT_EQ(Contents(into.filePath(QString::fromStdString(name))), "page bytes");

    expectTheWindowReads(hashcode, name, "page bytes");
}

} // namespace
