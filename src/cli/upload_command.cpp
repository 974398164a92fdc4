#include "upload_command.h"

#include "cli_texts.h"
#include "command_parser.h"
#include "display_width.h"
#include "eight_bit_text.h"
#include "error.h"
#include "hashcode_pairs.h"
#include "json_report.h"
#include "progress_format.h"
#include "save_code.h"
#include "service_option.h"
#include "sha256_hash.h"
#include "shown_text.h"
#include "spooled_input.h"
#include "text_lines.h"
#include "transfer_client.h"
#include "transfer_options.h"
#include "tus_upload.h"
#include "twebbrowser.h"
#include "upload_driver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace orvanta {

namespace {

const QString kCommand = QStringLiteral("upload");
// The waiting line is redrawn at most ten times a second.
constexpr qint64 kRedrawMilliseconds = 100;

// The environment's word for the service, below --service.
constexpr auto kServiceVariable = "ORVANTA_SERVICE";

const std::string kHelp =
    std::string(
        "Usage: orvanta upload [options] FILE...\n"
        "       orvanta upload [options] --name NAME -\n"
        "Uploads each file in turn to the file-hosting service and writes its two hashcode\n"
        "lines (link line, name line) to standard output, in order. A file the service\n"
        "refuses is named on standard error with the reason; the others go on. With -,\n"
        "standard input is read to its end and uploaded as NAME.\n"
        "A service that offers resumable uploads gets each file that way: an upload cut off\n"
        "(Ctrl-C, a kill, a lost connection) goes on from where the service stopped when the\n"
        "same command runs again, for a file not changed since. Other services get the\n"
        "window's form post.\n"
        "\n"
        "Options:\n"
        "  -a, --append HASHCODE-FILE     also add the lines to HASHCODE-FILE (uploaded.txt,\n"
        "                                 say), replacing it whole after each file\n"
        "      --service URL              the service to upload to, http://HOST[:PORT]\n"
        "                                 (default: $ORVANTA_SERVICE, else the built-in one)\n"
        "      --name NAME                the name of the file read from standard input (-)\n"
        "      --json                     instead of the hashcode lines, one JSON object a\n"
        "                                 file: name, link, size, sha256, result (uploaded,\n"
        "                                 failed) and error\n"
        "  -q, --quiet                    no progress line and no summary: only errors\n") +
    TransferOptions::Help +
    "  -V, --version                  show the version\n"
    "  -h, --help                     show this help\n"
    "\n"
    "Environment: ORVANTA_SERVICE names the service as --service does. Unfinished resumable\n"
    "uploads are kept in $XDG_STATE_HOME/orvanta/uploads (~/.local/state/orvanta/uploads).\n"
    "Exit status: 0 every file uploaded, 1 some file failed, 2 a usage error.\n";

// The lines added to the hashcode file, as "Save code" writes it: CR LF breaks.
void AppendToHashcodeFile(const QString& path, const HashcodePair& pair) {
    std::string text;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            throw Error(QString::fromUtf8(CannotReadMessage)
                            .arg(QDir::toNativeSeparators(path), existing.errorString())
                            .toStdString());
        text = existing.readAll().toStdString();
    }
    SaveCodeFile(path, AppendLine(AppendLine(text, pair.linkLine), pair.nameLine));
}

// "NAME  SIZE  uploading  0:03" on one terminal line, drawn over itself; "SENT of SIZE" once the
// bytes the service holds are known.
class WaitingLine {
public:
    WaitingLine(const Console& console, bool draw) : console_(console), draw_(draw) {}
    ~WaitingLine() { clear(); }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    void begin(const QByteArray& name, uint64_t size) {
        name_ = name;
        size_ = size;
        sent_.reset();
        since_.start();
        lastDraw_ = -kRedrawMilliseconds;
        tick();
    }
    void tick() {
        if (!draw_ || since_.elapsed() - lastDraw_ < kRedrawMilliseconds)
            return;
        lastDraw_ = since_.elapsed();
        const QByteArray sizes =
            sent_ ? SizeText(*sent_) + " of " + SizeText(size_) : SizeText(size_);
        const QString tail =
            QString::fromUtf8("  " + sizes + "  uploading  " +
                              ClockText(std::chrono::seconds(since_.elapsed() / 1000)));
        // The last column stays empty, and the name gives way first: the line never wraps.
        const int width = CurrentColumns(console_) - 1;
        const QString name =
            MiddleShortened(QString::fromUtf8(name_), std::max(1, width - DisplayWidth(tail)));
        console_.err->write("\r" + LeftFitted(name + tail, width).toUtf8() + "\x1b[K");
        drawn_ = true;
    }
    // Bytes the service holds so far, known on the resumable road only.
    void sent(uint64_t bytes) {
        sent_ = bytes;
        tick();
    }
    void clear() {
        if (drawn_)
            console_.err->write("\r\x1b[K");
        drawn_ = false;
    }

private:
    const Console& console_;
    const bool draw_;
    QByteArray name_;
    uint64_t size_ = 0;
    std::optional<uint64_t> sent_;
    QElapsedTimer since_;
    qint64 lastDraw_ = 0;
    bool drawn_ = false;
};

// The service's host and port: --service, else the environment's, else the built-in one.
std::optional<QString> ChooseService(const QCommandLineParser& options,
                                     const QCommandLineOption& service, Settings& settings) {
    const QString given =
        options.isSet(service) ? options.value(service) : qEnvironmentVariable(kServiceVariable);
    if (given.isEmpty())
        return std::nullopt;
    const std::optional<std::string> host = ServiceHostOf(given);
    if (!host)
        return QStringLiteral("%1 takes an http address such as http://files.example.org:8080, "
                              "not '%2'")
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
    const QCommandLineOption name(QStringLiteral("name"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    options.addOptions({append, service, name, json, quiet});
    const TransferOptions transferOptions(options);
    if (const auto done = parser.parse(arguments, console))
        return *done;
    const QStringList files = options.positionalArguments();
    if (files.isEmpty())
        return parser.usageError(QString::fromUtf8(NoFileUsage), console);
    const bool fromInput = files.contains(QStringLiteral("-"));
    if (fromInput && files.size() > 1)
        return parser.usageError(QStringLiteral("- (standard input) is uploaded on its own"),
                                 console);
    if (fromInput && !options.isSet(name))
        return parser.usageError(QStringLiteral("- (standard input) needs --name NAME"), console);
    if (!fromInput && options.isSet(name))
        return parser.usageError(QStringLiteral("--name names standard input (-) only"), console);
    if (fromInput)
        if (const auto refused = RefusedUploadName(options.value(name)))
            return parser.usageError(*refused, console);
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
    // The trace and a redrawn line would overwrite each other.
    const bool showProgress = console.terminal && !options.isSet(quiet) && !verbose;
    const bool showSummary = console.terminal && !options.isSet(quiet);
    const QString hashcodeFile =
        options.isSet(append) ? QFileInfo(options.value(append)).absoluteFilePath() : QString();
    // This end sends the bulk of the bytes: BBR keeps a lossy link going where loss-based
    // control all but stops it.
    TransferSettings sending = CommandTransferSettings(used, console, verbose);
    sending.congestionControl = "bbr";
    TWebBrowser browser(sending);
    TransferClient client(sending);
    const bool resumable = OffersResumableUploads(client, used.serviceHost);
    ResumableRecord record;
    WaitingLine waiting(console, showProgress);
    QElapsedTimer elapsed;
    elapsed.start();
    int uploaded = 0;
    bool allWritten = true;
    for (const QString& file : files) {
        const QString path = input ? input->path() : QFileInfo(file).absoluteFilePath();
        const QString shownName = QFileInfo(path).fileName();
        waiting.begin(ShownText(ToEightBit(shownName)), uint64_t(QFileInfo(path).size()));
        FileReport report{ToEightBit(shownName),
                          {},
                          uint64_t(QFileInfo(path).size()),
                          std::nullopt,
                          "failed",
                          QString(),
                          QString()};
        HashcodePair pair;
        try {
            if (options.isSet(json))
                report.sha256 = FileSha256(path);
            const UploadedFile taken =
                resumable
                    ? UploadResumably(client, browser, used.serviceHost, ToEightBit(path), record,
                                      {[&](uint64_t sent, uint64_t) { waiting.sent(sent); },
                                       [&] { waiting.tick(); }})
                    : UploadFile(browser, used.serviceHost, ToEightBit(path),
                                 [&] { waiting.tick(); });
            pair = EncodeHashcodePair(taken.link, taken.name, used.hashcodeAlphabet);
            waiting.clear();
            report.link = taken.link;
            report.result = "uploaded";
            if (!options.isSet(json))
                console.out->write(QByteArray::fromStdString(HashcodePairText(pair)));
            ++uploaded;
        } catch (const Error& error) {
            waiting.clear();
            WriteError(console, kCommand, ShownText(error.what()));
            report.error = FromEightBit(error.what());
        }
        if (report.link.empty()) {
            if (options.isSet(json))
                console.out->write(JsonLine(report));
            continue;
        }
        try {
            if (!hashcodeFile.isEmpty())
                AppendToHashcodeFile(hashcodeFile, pair);
        } catch (const Error& error) {
            allWritten = false;
            WriteError(console, kCommand, ShownText(error.what()));
        }
        if (options.isSet(json))
            console.out->write(JsonLine(report));
    }
    if (showSummary)
        console.err->write("Uploaded " + QByteArray::number(uploaded) + " of " +
                           QByteArray::number(files.size()) + " files in " +
                           ClockText(std::chrono::seconds((elapsed.elapsed() + 500) / 1000)) +
                           ".\n");
    return uploaded == files.size() && allWritten ? ExitStatus::AllDone : ExitStatus::SomeFailed;
}

} // namespace orvanta
