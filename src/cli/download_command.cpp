#include "download_command.h"

#include "command_parser.h"
#include "download_run.h"
#include "error.h"
#include "hashcode_input.h"
#include "interrupt_watch.h"

#include <QDir>
#include <QFileInfo>

using namespace orvanta;

namespace {

const QString kCommand = QStringLiteral("download");
constexpr int kDefaultParallel = 4;
constexpr int kMaxParallel = 64;

constexpr auto kHelp =
    "Usage: orvanta download [options] [HASHCODE-FILE | -]\n"
    "Downloads every file a hashcode names, each once, into a folder.\n"
    "With no HASHCODE-FILE, or -, the hashcode is read from standard input.\n"
    "\n"
    "A file is written under the last part of its name, directly in the folder; a name with\n"
    "a control character is refused. Each file streams into a hidden .download-*.part file\n"
    "beside it; an interrupted run (Ctrl-C, a kill, a cut connection) keeps it, and the same\n"
    "command run again goes on from there, or starts over when the file has changed. When the\n"
    "service tells the file's SHA-256 (Repr-Digest), the bytes are checked before the file is\n"
    "placed.\n"
    "\n"
    "Options:\n"
    "  -d, --directory DIR  download into DIR (default: the current folder)\n"
    "  -j, --jobs N         fetch N files at a time, 1 to 64 (default: 4)\n"
    "  -q, --quiet          no progress lines and no summary: only errors\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 every file placed, 1 some file failed, 2 a usage error.\n";

} // namespace

ExitStatus RunDownloadCommand(const QStringList& arguments, const Console& console,
                              const Settings& settings) {
    CommandParser parser(kCommand, kHelp);
    QCommandLineParser& options = parser.options();
    const QCommandLineOption directory({QStringLiteral("d"), QStringLiteral("directory")},
                                       QString(), QStringLiteral("DIR"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")}, QString(),
                                  QStringLiteral("N"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    options.addOptions({directory, jobs, quiet});
    if (const auto done = parser.parse(arguments, console))
        return *done;

    const QStringList operands = options.positionalArguments();
    if (operands.size() > 1)
        return parser.usageError(QStringLiteral("one hashcode at a time"), console);
    int parallel = kDefaultParallel;
    if (options.isSet(jobs)) {
        bool ok = false;
        parallel = options.value(jobs).toInt(&ok);
        if (!ok || parallel < 1 || parallel > kMaxParallel)
            return parser.usageError(QStringLiteral("-j takes a number from 1 to %1, not '%2'")
                                         .arg(kMaxParallel)
                                         .arg(options.value(jobs)),
                                     console);
    }
    const QString folder =
        QDir(options.isSet(directory) ? options.value(directory) : QDir::currentPath())
            .absolutePath();
    if (!QFileInfo(folder).isDir()) {
        WriteError(console, kCommand,
                   "the folder \"" + QDir::toNativeSeparators(folder).toUtf8() +
                       "\" does not exist");
        return ExitStatus::SomeFailed;
    }

    std::vector<HashcodeEntry> entries;
    try {
        entries =
            HashcodeEntries(ReadHashcode(operands.value(0), console), settings.hashcodeAlphabet);
    } catch (const Error& error) {
        WriteError(console, kCommand, error.what());
        return ExitStatus::SomeFailed;
    }

    DownloadRun run(console, settings, folder, parallel, !options.isSet(quiet));
    if (console.interrupts)
        console.interrupts->setHandler([&run] { run.interrupt(); });
    const ExitStatus status = run.run(entries);
    if (console.interrupts)
        console.interrupts->setHandler(nullptr); // a signal caught meanwhile ends the process now
    return status;
}
