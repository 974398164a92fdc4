#pragma once

#include "console.h"
#include "exit_status.h"

#include <QCommandLineParser>
#include <QString>
#include <optional>

namespace orvanta {

// One command's options, its --help and --version (-V), and its usage errors.
class CommandParser {
public:
    // help: the whole text --help prints. Qt's own would name the executable's path and wrap
    // argument names.
    CommandParser(QString command, const char* help);

    QCommandLineParser& options() { return parser_; }

    // Parses the command's arguments (the command's name first). Nothing when the command is to
    // run; otherwise the exit status of a help text or the version printed (0) or a usage error
    // reported (2).
    std::optional<ExitStatus> parse(const QStringList& arguments, const Console& console);
    // Reports a usage error of the command: "orvanta COMMAND: MESSAGE" and where help is.
    ExitStatus usageError(const QString& message, const Console& console) const;

private:
    QString command_;
    const char* help_;
    QCommandLineParser parser_;
};

// "orvanta: " or "orvanta COMMAND: " before a message on standard error.
void WriteError(const Console& console, const QString& command, const QByteArray& message);

// "orvanta 1.2.3" on standard output.
void WriteVersion(const Console& console);

} // namespace orvanta
