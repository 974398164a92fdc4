#include "orvanta_command.h"

#include "cli_texts.h"
#include "command_parser.h"
#include "download_command.h"
#include "exit_status.h"
#include "files_command.h"
#include "upload_command.h"

namespace orvanta {

namespace {

constexpr auto kGeneralHelp =
    "Usage: orvanta COMMAND [options] [arguments]\n"
    "Uploads files to the file-hosting service and downloads them again from a hashcode.\n"
    "\n"
    "Commands:\n"
    "  upload FILE...                 upload each file; print its two hashcode lines\n"
    "  download [HASHCODE-FILE | -]   download the files a hashcode names, resuming\n"
    "  files [HASHCODE-FILE | -]      print the names a hashcode holds\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help, or a command's with 'orvanta COMMAND --help'\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 every file done, 1 some file failed, 2 a usage error.\n";

} // namespace

int RunOrvanta(const QStringList& arguments, const Console& console, const Settings& settings) {
    const QString command = arguments.value(1);
    const QStringList commandArguments = arguments.mid(1);
    if (command == QLatin1String("upload"))
        return ToExitCode(RunUploadCommand(commandArguments, console, settings));
    if (command == QLatin1String("download"))
        return ToExitCode(RunDownloadCommand(commandArguments, console, settings));
    if (command == QLatin1String("files"))
        return ToExitCode(RunFilesCommand(commandArguments, console, settings));
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        console.out->write(kGeneralHelp);
        return ToExitCode(ExitStatus::AllDone);
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        WriteVersion(console);
        return ToExitCode(ExitStatus::AllDone);
    }
    // It was the version once; it is each command's --verbose now, as in curl.
    if (command == QLatin1String("-v") || command == QLatin1String("--verbose")) {
        WriteError(console, QString(),
                   QByteArray(VerboseFirstUsage) + '\n' +
                       QByteArray(TryHelpHint).replace("%1", ""));
        return ToExitCode(ExitStatus::Usage);
    }
    WriteError(console, QString(),
               (command.isEmpty()
                    ? QByteArray(NoCommandUsage)
                    : QByteArray(UnknownCommandUsage).replace("%1", command.toUtf8())) +
                   '\n' + QByteArray(TryHelpHint).replace("%1", ""));
    return ToExitCode(ExitStatus::Usage);
}

} // namespace orvanta
