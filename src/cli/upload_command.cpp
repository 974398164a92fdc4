#include "upload_command.h"

#include "command_parser.h"
#include "eight_bit_text.h"
#include "error.h"
#include "hashcode_pairs.h"
#include "progress_format.h"
#include "save_code.h"
#include "shown_text.h"
#include "text_lines.h"
#include "transfer_settings_of.h"
#include "twebbrowser.h"
#include "upload_driver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using namespace orvanta;

namespace {

const QString kCommand = QStringLiteral("upload");
// The waiting line is redrawn at most ten times a second.
constexpr qint64 kRedrawMilliseconds = 100;

constexpr auto kHelp =
    "Usage: orvanta upload [options] FILE...\n"
    "Uploads each file in turn to the file-hosting service, the way the window does, and\n"
    "writes its two hashcode lines (link line, name line) to standard output, in order.\n"
    "A file the service refuses is named on standard error with the reason; the others go on.\n"
    "\n"
    "Options:\n"
    "  -a, --append HASHCODE-FILE  also add the lines to HASHCODE-FILE (uploaded.txt, say),\n"
    "                              replacing it whole after each file\n"
    "  -q, --quiet                 no progress line and no summary: only errors\n"
    "  -V, --version               show the version\n"
    "  -h, --help                  show this help\n"
    "\n"
    "Exit status: 0 every file uploaded, 1 some file failed, 2 a usage error.\n";

// The lines added to the hashcode file, as "Save code" writes it: CR LF breaks.
void AppendToHashcodeFile(const QString& path, const HashcodePair& pair) {
    std::string text;
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot read \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), existing.errorString())
                            .toStdString());
        text = existing.readAll().toStdString();
    }
    SaveCodeFile(path, AppendLine(AppendLine(text, pair.linkLine), pair.nameLine));
}

// "NAME  SIZE  uploading  0:03" on one terminal line, drawn over itself.
class WaitingLine {
public:
    WaitingLine(const Console& console, bool draw) : console_(console), draw_(draw) {}
    ~WaitingLine() { clear(); }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    void begin(const QByteArray& name, uint64_t size) {
        name_ = name;
        size_ = size;
        since_.start();
        lastDraw_ = -kRedrawMilliseconds;
        tick();
    }
    void tick() {
        if (!draw_ || since_.elapsed() - lastDraw_ < kRedrawMilliseconds)
            return;
        lastDraw_ = since_.elapsed();
        QString line = QString::fromUtf8(name_ + "  " + SizeText(size_) + "  uploading  " +
                                         ClockText(std::chrono::seconds(since_.elapsed() / 1000)));
        line.truncate(console_.columns - 1);
        console_.err->write("\r" + line.toUtf8() + "\x1b[K");
        drawn_ = true;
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
    QElapsedTimer since_;
    qint64 lastDraw_ = 0;
    bool drawn_ = false;
};

} // namespace

ExitStatus RunUploadCommand(const QStringList& arguments, const Console& console,
                            const Settings& settings) {
    CommandParser parser(kCommand, kHelp);
    QCommandLineParser& options = parser.options();
    const QCommandLineOption append({QStringLiteral("a"), QStringLiteral("append")}, QString(),
                                    QStringLiteral("HASHCODE-FILE"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    options.addOptions({append, quiet});
    if (const auto done = parser.parse(arguments, console))
        return *done;
    const QStringList files = options.positionalArguments();
    if (files.isEmpty())
        return parser.usageError(QStringLiteral("no file to upload"), console);

    const bool showProgress = console.terminal && !options.isSet(quiet);
    const QString hashcodeFile =
        options.isSet(append) ? QFileInfo(options.value(append)).absoluteFilePath() : QString();
    orvanta::TWebBrowser browser(TransferSettingsOf(settings));
    WaitingLine waiting(console, showProgress);
    QElapsedTimer elapsed;
    elapsed.start();
    int uploaded = 0;
    bool allWritten = true;
    for (const QString& file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        waiting.begin(ShownText(ToEightBit(QFileInfo(file).fileName())),
                      uint64_t(QFileInfo(path).size()));
        HashcodePair pair;
        try {
            const UploadedFile taken = UploadFile(browser, settings.serviceHost, ToEightBit(path),
                                                  [&] { waiting.tick(); });
            pair = EncodeHashcodePair(taken.link, taken.name, settings.hashcodeAlphabet);
            waiting.clear();
            console.out->write(QByteArray::fromStdString(HashcodePairText(pair)));
            ++uploaded;
        } catch (const Error& error) {
            waiting.clear();
            WriteError(console, kCommand, ShownText(error.what()));
            continue;
        }
        try {
            if (!hashcodeFile.isEmpty())
                AppendToHashcodeFile(hashcodeFile, pair);
        } catch (const Error& error) {
            allWritten = false;
            WriteError(console, kCommand, ShownText(error.what()));
        }
    }
    if (showProgress)
        console.err->write("Uploaded " + QByteArray::number(uploaded) + " of " +
                           QByteArray::number(files.size()) + " files in " +
                           ClockText(std::chrono::seconds((elapsed.elapsed() + 500) / 1000)) +
                           ".\n");
    return uploaded == files.size() && allWritten ? ExitStatus::AllDone : ExitStatus::SomeFailed;
}
