#include "upload_command.h"

#include "cli_texts.h"
#include "command_parser.h"
#include "error.h"
#include "interrupt_watch.h"
#include "retry_options.h"
#include "service_option.h"
#include "shown_text.h"
#include "spooled_input.h"
#include "transfer_options.h"
#include "upload_run.h"

#include <QFileInfo>
#include <memory>

namespace orvanta {

namespace {

const QString kCommand = QStringLiteral("upload");
constexpr int kMaxParallel = 16;

// The environment's word for the service, below --service.
constexpr auto kServiceVariable = "ORVANTA_SERVICE";

const std::string kHelp =
    std::string(
        "Usage: orvanta upload [options] FILE...\n"
        "       orvanta upload [options] --name NAME -\n"
        "Uploads each file to the file-hosting service and writes its two hashcode lines (link\n"
        "line, name line) to standard output, in the order of the files. A file the service\n"
        "refuses is named on standard error with the reason; the others go on. With -,\n"
        "standard input is read to its end and uploaded as NAME.\n"
        "A service that offers resumable uploads gets each file that way: an upload cut off\n"
        "(Ctrl-C, a kill, a lost connection) goes on from where the service stopped when the\n"
        "same command runs again, for a file not changed since. Other services get the\n"
        "window's form post; a post that failed for a while (see --retries) goes again whole.\n"
        "Ctrl-C stops the run: the lines of the files uploaded are written, the others named.\n"
        "\n"
        "Options:\n"
        "  -a, --append HASHCODE-FILE     also add the lines to HASHCODE-FILE (uploaded.txt,\n"
        "                                 say), replacing it whole after each file\n"
        "      --service URL              the service to upload to, http://HOST[:PORT]\n"
        "                                 (default: $ORVANTA_SERVICE, else the built-in one)\n"
        "  -j, --jobs N                   upload N files at a time, 1 to 16 (default: 1)\n"
        "      --name NAME                the name of the file read from standard input (-)\n"
        "      --json                     instead of the hashcode lines, one JSON object a\n"
        "                                 file: name, link, size, sha256, result (uploaded,\n"
        "                                 failed, interrupted, not started) and error\n"
        "  -q, --quiet                    no progress lines and no summary: only errors\n") +
    RetryOptions::Help("a post goes again whole").toStdString() + TransferOptions::kHelp +
    "  -V, --version                  show the version\n"
    "  -h, --help                     show this help\n"
    "\n"
    "Environment: ORVANTA_SERVICE names the service as --service does. Unfinished resumable\n"
    "uploads are kept in $XDG_STATE_HOME/orvanta/uploads (~/.local/state/orvanta/uploads).\n"
    "Exit status: 0 every file uploaded, 1 some file failed, 2 a usage error.\n";

// The service's host and port: --service, else the environment's, else the built-in one.
std::optional<QString> ChooseService(const QCommandLineParser& options,
                                     const QCommandLineOption& service, Settings& settings) {
    const QString given =
        options.isSet(service) ? options.value(service) : qEnvironmentVariable(kServiceVariable);
    if (given.isEmpty())
        return std::nullopt;
    const std::optional<std::string> host = ServiceHostOf(given);
    if (!host)
        return QString::fromUtf8(ServiceAddressUsage)
            .arg(options.isSet(service) ? QStringLiteral("--service")
                                        : QString::fromLatin1(kServiceVariable),
                 given);
    settings.serviceHost = *host;
    return std::nullopt;
}

} // namespace

ExitStatus RunUploadCommand(const QStringList& arguments, const Console& console,
                            const Settings& settings) {
    CommandParser parser(kCommand, kHelp.c_str());
    QCommandLineParser& options = parser.options();
    const QCommandLineOption append({QStringLiteral("a"), QStringLiteral("append")}, QString(),
                                    QStringLiteral("HASHCODE-FILE"));
    const QCommandLineOption service(QStringLiteral("service"), QString(), QStringLiteral("URL"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")}, QString(),
                                  QStringLiteral("N"));
    const QCommandLineOption name(QStringLiteral("name"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    options.addOptions({append, service, jobs, name, json, quiet});
    const RetryOptions retryOptions(options);
    const TransferOptions transferOptions(options);
    if (const auto done = parser.parse(arguments, console))
        return *done;
    const QStringList files = options.positionalArguments();
    if (files.isEmpty())
        return parser.usageError(QString::fromUtf8(NoFileUsage), console);
    const bool fromInput = files.contains(QStringLiteral("-"));
    if (fromInput && files.size() > 1)
        return parser.usageError(QString::fromUtf8(StandardInputAloneUsage), console);
    if (fromInput && !options.isSet(name))
        return parser.usageError(QString::fromUtf8(StandardInputNameUsage), console);
    if (!fromInput && options.isSet(name))
        return parser.usageError(QString::fromUtf8(NameWithoutInputUsage), console);
    if (fromInput)
        if (const auto refused = RefusedUploadName(options.value(name)))
            return parser.usageError(*refused, console);
    UploadRun::Options run;
    if (const auto wrong = CountValue(options, jobs, "-j", 1, kMaxParallel, run.parallel))
        return parser.usageError(*wrong, console);
    if (const auto wrong = retryOptions.apply(options, run.retry))
        return parser.usageError(*wrong, console);
    Settings used = settings;
    if (const auto wrong = transferOptions.apply(options, used))
        return parser.usageError(*wrong, console);
    if (const auto wrong = ChooseService(options, service, used))
        return parser.usageError(*wrong, console);

    std::unique_ptr<SpooledInput> input;
    if (fromInput) {
        try {
            input = std::make_unique<SpooledInput>(console, options.value(name));
        } catch (const Error& error) {
            WriteError(console, kCommand, ShownText(error.what()));
            return ExitStatus::SomeFailed;
        }
    }
    const bool verbose = transferOptions.verbose(options);
    // The trace and redrawn lines would overwrite each other.
    run.lines = console.terminal && !options.isSet(quiet) && !verbose;
    run.summary = console.terminal && !options.isSet(quiet);
    run.json = options.isSet(json);
    if (options.isSet(append))
        run.hashcodeFile = QFileInfo(options.value(append)).absoluteFilePath();
    QStringList paths;
    for (const QString& file : files)
        paths << (input ? input->path() : QFileInfo(file).absoluteFilePath());
    // This end sends the bulk of the bytes: BBR keeps a lossy link going where loss-based
    // control all but stops it.
    TransferSettings sending = CommandTransferSettings(used, console, verbose);
    sending.congestionControl = "bbr";
    UploadRun upload(console, used, sending, run);
    if (console.interrupts)
        console.interrupts->setHandler([&upload] { upload.interrupt(); });
    const ExitStatus status = upload.run(paths);
    if (console.interrupts)
        console.interrupts->setHandler(nullptr); // a signal caught meanwhile ends the process now
    return status;
}

} // namespace orvanta
