// One table of names from a hashcode, downloaded by both shells, the window's Download button and
// `orvanta download`: each lands under the same name in its folder, or in neither.
#include "cli_run.h"
#include "hashcode_codec.h"
#include "scripted_dialogs.h"
#include "test_server.h"
#include "tform1.h"
#include "tmemo.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

using orvanta::service::TestServer;

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::string Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
}

TEST(NamesInBothShells, OneTable) {
    struct Case {
        std::string name;
        QString placedAs; // empty: no file in either folder
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"folder/sub/deep.txt", "deep.txt"},
        {"C:\\Users\\me\\win.txt", "win.txt"},
        {"drive:colon.txt", "colon.txt"},
        {"../../escape.txt", "escape.txt"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"name with spaces.txt", "name with spaces.txt"},
        {".hidden", ".hidden"},
        {"...", "..."},
        {"caf\xe9.txt", QString::fromUtf8("caf\xc3\xa9.txt")},
        {"\xc3\xbcnic\xc3\xb6"
         "de.txt",
         QString::fromUtf8("\xc3\xbcnic\xc3\xb6"
                           "de.txt")},
        {"line\nbreak.txt", ""},
        {"tab\there.txt", ""},
        {"del\x7f.txt", ""},
        {"..", ""},
        {"", ""},
        {"ends/", ""},
    };
    TestServer server;
    const std::string link = "http://" + server.host() + server.storeBytes("n.bin", "named");
    Settings settings;
    settings.serviceHost = server.host();
    ScriptedDialogs dialogs;
    TForm1 form(settings, dialogs);
    const QString previous = QDir::currentPath();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir windowFolder;
        QTemporaryDir commandFolder;
        const std::string hashcode =
            HashcodeEncodeTwice(link) + "\r\n" + HashcodeEncodeTwice(c.name) + "\r\n";

        QDir::setCurrent(windowFolder.path());
        form.Memo2->setText(hashcode);
        form.Button7->click();
        QDir::setCurrent(previous);
        const CliResult command = RunCli({"download", "-d", commandFolder.path()}, hashcode);

        const QStringList expected = c.placedAs.isEmpty() ? QStringList{} : QStringList{c.placedAs};
        EXPECT_EQ(Entries(windowFolder.path()), expected);
        EXPECT_EQ(Entries(commandFolder.path()), expected);
        EXPECT_EQ(command.exitCode, c.placedAs.isEmpty() ? 1 : 0) << command.err;
        if (!c.placedAs.isEmpty()) {
            EXPECT_EQ(Contents(QDir(windowFolder.path()).filePath(c.placedAs)), "named");
            EXPECT_EQ(Contents(QDir(commandFolder.path()).filePath(c.placedAs)), "named");
        }
    }
}

} // namespace
