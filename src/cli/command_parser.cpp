/*
 * Parses one command's arguments and settles the outcomes every command shares. An empty result
 * from parse() lets the command go on; an exit status means the answer is already written and the
 * command must stop.
 */
#include "command_parser.h"

#include "cli_texts.h"
#include "settings.h"

namespace orvanta {

namespace {
constexpr auto kProgram = "orvanta";
}

CommandParser::CommandParser(QString command, const char* help)
    : command_(std::move(command)), help_(help) {
    parser_.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    parser_.addOption({{QStringLiteral("V"), QStringLiteral("version")}, QString()});
}

std::optional<ExitStatus> CommandParser::parse(const QStringList& arguments,
                                               const Console& console) {
    // Checked first, so an unknown option beside --help is still a usage error.
    if (!parser_.parse(arguments))
        return usageError(parser_.errorText(), console);
    // Help wins over version when both are given.
    if (parser_.isSet(QStringLiteral("help"))) {
        console.out->write(help_);
        return ExitStatus::AllDone;
    }
    if (parser_.isSet(QStringLiteral("version"))) {
        WriteVersion(console);
        return ExitStatus::AllDone;
    }
    return std::nullopt;
}

ExitStatus CommandParser::usageError(const QString& message, const Console& console) const {
    // The space after the command separates it from the option: "get" gives "Try 'orvanta get
    // --help'."
    WriteError(console, command_,
               message.toUtf8() + '\n' +
                   QByteArray(TryHelpHint).replace("%1", command_.toUtf8() + ' '));
    return ExitStatus::Usage;
}

void WriteError(const Console& console, const QString& command, const QByteArray& message) {
    QByteArray line = kProgram;
    // With "get" the line starts "orvanta get: ", with no command "orvanta: ".
    if (!command.isEmpty())
        line += ' ' + command.toUtf8();
    console.err->write(line + ": " + message + '\n');
}

void WriteVersion(const Console& console) {
    console.out->write(QByteArray(kProgram) + ' ' + builtin::ApplicationVersion + '\n');
}

} // namespace orvanta
