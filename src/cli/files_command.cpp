#include "files_command.h"

#include "cli_texts.h"
#include "command_parser.h"
#include "error.h"
#include "hashcode_input.h"
#include "shown_text.h"

namespace orvanta {

namespace {

const QString kCommand = QStringLiteral("files");

constexpr auto kHelp = "Usage: orvanta files [HASHCODE-FILE | -]\n"
                       "Prints the names of the files a hashcode holds, one a line.\n"
                       "With no HASHCODE-FILE, or -, the hashcode is read from standard input.\n"
                       "\n"
                       "Options:\n"
                       "  -V, --version  show the version\n"
                       "  -h, --help     show this help\n";

} // namespace

ExitStatus RunFilesCommand(const QStringList& arguments, const Console& console,
                           const Settings& settings) {
    CommandParser parser(kCommand, kHelp);
    if (const auto done = parser.parse(arguments, console))
        return *done;
    const QStringList operands = parser.options().positionalArguments();
    if (operands.size() > 1)
        return parser.usageError(QString::fromUtf8(OneHashcodeUsage), console);

    try {
        const std::string hashcode =
            ReadHashcode(operands.isEmpty() ? QString() : operands.front(), console);
        for (const HashcodeEntry& entry : HashcodeEntries(hashcode, settings.hashcodeAlphabet))
            console.out->write(ShownText(entry.name) + '\n');
    } catch (const Error& error) {
        WriteError(console, kCommand, error.what());
        return ExitStatus::SomeFailed;
    }
    return ExitStatus::AllDone;
}

} // namespace orvanta
