#pragma once

#include "retry_policy.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <optional>

namespace orvanta {

// --retries and --retry-max-time, the same for every command that tries a file again.
class RetryOptions {
public:
    // The lines of a command's help that describe them; %1 says what a try goes on from.
    static QByteArray Help(const char* eachTry);

    explicit RetryOptions(QCommandLineParser& parser);

    // The parsed policy; the text of a usage error when a value is wrong.
    std::optional<QString> apply(const QCommandLineParser& parser, RetryPolicy& policy) const;

private:
    QCommandLineOption retries_;
    QCommandLineOption maxTime_;
};

// The value of a whole-number option from low to high, into value when it is set; the text of a
// usage error when it is not such a number ("-j takes a number from 1 to 64, not 'x'").
std::optional<QString> CountValue(const QCommandLineParser& parser,
                                  const QCommandLineOption& option, const char* shown, int low,
                                  int high, int& value);

} // namespace orvanta
