#include "transfer_options.h"

#include "cli_texts.h"
#include "transfer_settings_of.h"

#include <QRegularExpression>
#include <cmath>

namespace orvanta {

namespace {

using std::chrono::milliseconds;

// Seconds as curl takes them, fractions allowed ("2.5"); more than zero.
std::optional<milliseconds> Seconds(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9)
        return std::nullopt;
    return milliseconds(std::max<int64_t>(1, int64_t(std::llround(seconds * 1000))));
}

// Bytes a second as curl's --limit-rate takes them: "200000", "500K", "1.5M", "1G".
std::optional<uint64_t> Rate(const QString& text) {
    static const QRegularExpression kRate(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)([kKmMgG]?)$"));
    const QRegularExpressionMatch match = kRate.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double bytes = match.captured(1).toDouble();
    const QString unit = match.captured(2).toLower();
    bytes *= unit == u"k"   ? 1024.0
             : unit == u"m" ? 1024.0 * 1024
             : unit == u"g" ? 1024.0 * 1024 * 1024
                            : 1;
    if (bytes < 1 || bytes > 1e15)
        return std::nullopt;
    return uint64_t(bytes);
}

std::optional<uint64_t> Count(const QString& text) {
    bool ok = false;
    const qulonglong count = text.toULongLong(&ok);
    return ok ? std::optional<uint64_t>(count) : std::nullopt;
}

QString Wrong(const char* option, const char* takes, const QString& value) {
    return QString::fromUtf8(OptionValueUsage)
        .arg(QStringLiteral("--") + QLatin1String(option), QString::fromUtf8(takes), value);
}

void WriteTrace(const Console& console, TraceKind kind, QByteArrayView text) {
    const char* mark = kind == TraceKind::Note          ? "* "
                       : kind == TraceKind::RequestHead ? "> "
                                                        : "< ";
    QByteArray shown;
    for (QByteArray line : text.toByteArray().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() || kind != TraceKind::Note)
            shown += mark + line + '\n';
    }
    // A head ends with its empty line, which split() gives once more after the last break.
    if (kind != TraceKind::Note && text.endsWith('\n'))
        shown.chop(qsizetype(qstrlen(mark)) + 1);
    console.err->write(shown);
}

} // namespace

const char* const TransferOptions::kHelp =
    "      --connect-timeout SECONDS  give up a connection not made within SECONDS (default: 30)\n"
    "      --max-time SECONDS         give up a transfer still going after SECONDS (default: "
    "none)\n"
    "      --speed-limit BYTES        give up a transfer slower than BYTES a second for the\n"
    "                                 --speed-time (default: 1024; 0: no such check)\n"
    "      --speed-time SECONDS       the time for --speed-limit, whole seconds (default: 60)\n"
    "      --limit-rate RATE          at most RATE bytes a second each way: 500K, 2M, 1G\n"
    "  -v, --verbose                  show each request and answer head on standard error\n";

TransferOptions::TransferOptions(QCommandLineParser& parser)
    : connectTimeout_(QStringLiteral("connect-timeout"), QString(), QStringLiteral("SECONDS")),
      maxTime_(QStringLiteral("max-time"), QString(), QStringLiteral("SECONDS")),
      speedLimit_(QStringLiteral("speed-limit"), QString(), QStringLiteral("BYTES")),
      speedTime_(QStringLiteral("speed-time"), QString(), QStringLiteral("SECONDS")),
      limitRate_(QStringLiteral("limit-rate"), QString(), QStringLiteral("RATE")),
      verbose_({QStringLiteral("v"), QStringLiteral("verbose")}, QString()) {
    parser.addOptions({connectTimeout_, maxTime_, speedLimit_, speedTime_, limitRate_, verbose_});
}

std::optional<QString> TransferOptions::apply(const QCommandLineParser& parser,
                                              Settings& settings) const {
    if (parser.isSet(connectTimeout_)) {
        const auto value = Seconds(parser.value(connectTimeout_));
        if (!value)
            return Wrong("connect-timeout", TakesSeconds, parser.value(connectTimeout_));
        settings.connectTimeout = *value;
    }
    if (parser.isSet(maxTime_)) {
        const auto value = Seconds(parser.value(maxTime_));
        if (!value)
            return Wrong("max-time", TakesSeconds, parser.value(maxTime_));
        settings.maxTime = *value;
    }
    if (parser.isSet(speedLimit_)) {
        const auto value = Count(parser.value(speedLimit_));
        if (!value)
            return Wrong("speed-limit", TakesBytes, parser.value(speedLimit_));
        settings.lowSpeedLimit = *value;
    }
    if (parser.isSet(speedTime_)) {
        const auto value = Count(parser.value(speedTime_));
        if (!value || *value == 0 || *value > 1000000)
            return Wrong("speed-time", TakesWholeSeconds, parser.value(speedTime_));
        settings.idleTimeout = std::chrono::seconds(*value);
    }
    if (parser.isSet(limitRate_)) {
        const auto value = Rate(parser.value(limitRate_));
        if (!value)
            return Wrong("limit-rate", TakesRate, parser.value(limitRate_));
        settings.rateLimit = *value;
    }
    return std::nullopt;
}

TransferSettings CommandTransferSettings(const Settings& settings, const Console& console,
                                         bool verbose) {
    TransferSettings transfer = TransferSettingsOf(settings);
    if (verbose)
        transfer.trace = [&console](TraceKind kind, QByteArrayView text) {
            WriteTrace(console, kind, text);
        };
    return transfer;
}

} // namespace orvanta
