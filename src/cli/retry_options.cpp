#include "retry_options.h"

#include "cli_texts.h"

namespace orvanta {

namespace {
constexpr int kMaxRetries = 100;
}

QByteArray RetryOptions::Help(const char* eachTry) {
    return QByteArray(
               "      --retries N                try a file again up to N times (default: 5; 0: "
               "never)\n"
               "                                 after a refused or cut connection, a time-out, "
               "408,\n"
               "                                 429 or 5xx, 1, 2, 4 ... seconds apart or as the\n"
               "                                 service's Retry-After asks; ") +
           eachTry +
           "\n"
           "      --retry-max-time SECONDS   no try begun later than SECONDS after a file's first\n"
           "                                 (default: none)\n";
}

RetryOptions::RetryOptions(QCommandLineParser& parser)
    : retries_(QStringLiteral("retries"), QString(), QStringLiteral("N")),
      maxTime_(QStringLiteral("retry-max-time"), QString(), QStringLiteral("SECONDS")) {
    parser.addOptions({retries_, maxTime_});
}

std::optional<QString> RetryOptions::apply(const QCommandLineParser& parser,
                                           RetryPolicy& policy) const {
    if (auto wrong = CountValue(parser, retries_, "--retries", 0, kMaxRetries, policy.retries))
        return wrong;
    if (parser.isSet(maxTime_)) {
        bool ok = false;
        const double seconds = parser.value(maxTime_).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 1e9)
            return QString::fromUtf8(OptionValueUsage)
                .arg(QStringLiteral("--retry-max-time"), QString::fromUtf8(TakesSeconds),
                     parser.value(maxTime_));
        policy.maxTime = std::chrono::milliseconds(int64_t(seconds * 1000));
    }
    return std::nullopt;
}

std::optional<QString> CountValue(const QCommandLineParser& parser,
                                  const QCommandLineOption& option, const char* shown, int low,
                                  int high, int& value) {
    if (!parser.isSet(option))
        return std::nullopt;
    bool ok = false;
    const int given = parser.value(option).toInt(&ok);
    if (!ok || given < low || given > high)
        return QString::fromUtf8(OptionValueUsage)
            .arg(QLatin1String(shown), QString::fromUtf8(TakesCountFrom).arg(low).arg(high),
                 parser.value(option));
    value = given;
    return std::nullopt;
}

} // namespace orvanta
