// The shell completion the package installs, beside the options each command's help lists: the
// same options, no more, no fewer; bash runs its script for real.
#include "cli_run.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvanta;

namespace {

const QStringList kCommands = {"upload", "download", "files"};

// The options a command's --help lists ("-d, --directory DIR  ..." gives -d and --directory).
QSet<QString> HelpOptions(const QStringList& command) {
    const CliResult help = RunCli(command + QStringList{"--help"});
    QSet<QString> options;
    static const QRegularExpression kOption(QStringLiteral("^ +(-[A-Za-z], )?(--[a-z-]+)"),
                                            QRegularExpression::MultilineOption);
    for (auto match = kOption.globalMatch(QString::fromStdString(help.out)); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (!found.captured(1).isEmpty())
            options.insert(found.captured(1).left(2));
        options.insert(found.captured(2));
    }
    return options;
}

// What bash offers after `orvanta WORDS...` with the cursor on the last word.
QStringList BashOffers(const QStringList& words) {
    QString line = QStringLiteral("source '%1'; COMP_WORDS=(orvanta").arg(ORVANTA_BASH_COMPLETION);
    for (const QString& word : words)
        line += QStringLiteral(" '%1'").arg(word);
    line += QStringLiteral("); COMP_CWORD=%1; _orvanta; printf '%s\\n' \"${COMPREPLY[@]}\"")
                .arg(words.size());
    QProcess bash;
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    EXPECT_TRUE(bash.waitForFinished(10000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    return QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(Completion, BashOffersTheOptionsEachHelpLists) {
    for (const QString& command : kCommands) {
        const QStringList offered = BashOffers({command, "-"});
        EXPECT_EQ(QSet<QString>(offered.begin(), offered.end()), HelpOptions({command}))
            << command.toStdString() << ": " << offered.join(' ').toStdString();
    }
    const QStringList commands = BashOffers({""});
    for (const QString& command : kCommands)
        EXPECT_TRUE(commands.contains(command)) << commands.join(' ').toStdString();
    EXPECT_EQ(BashOffers({"dow"}), QStringList{"download"});
}

TEST(Completion, BashOffersFoldersForTheDownloadFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("into"));
    QFile file(folder.filePath("code.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString prefix = folder.path() + "/";
    EXPECT_EQ(BashOffers({"download", "-d", prefix}), QStringList{prefix + "into"});
    const QStringList files = BashOffers({"download", prefix});
    EXPECT_TRUE(files.contains(prefix + "code.txt")) << files.join(' ').toStdString();
}

TEST(Completion, ZshKnowsEveryOptionEachHelpLists) {
    QFile script(ORVANTA_ZSH_COMPLETION);
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    for (const QString& command : kCommands)
        for (const QString& option : HelpOptions({command})) {
            // Short ones stand in braces as {-d,--directory}, long ones in quotes or braces.
            const QRegularExpression named(
                QStringLiteral("[{',]%1[\\[,}]").arg(QRegularExpression::escape(option)));
            EXPECT_TRUE(text.contains(named))
                << command.toStdString() << " " << option.toStdString();
        }
}

} // namespace
