#pragma once

#include "console.h"
#include "settings.h"
#include "transfer_settings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <optional>

namespace orvanta {

// The options of every command that transfers, named as curl names them: time-outs, the speed
// below which a transfer gives up, a rate limit, and -v for the exchange on standard error.
class TransferOptions {
public:
    // The lines of a command's help that describe them, in its "Options:" block.
    static const char* const kHelp;

    // Adds them to the parser.
    explicit TransferOptions(QCommandLineParser& parser);

    // The parsed values put into settings; the text of a usage error when one is wrong.
    std::optional<QString> apply(const QCommandLineParser& parser, Settings& settings) const;
    bool verbose(const QCommandLineParser& parser) const { return parser.isSet(verbose_); }

private:
    QCommandLineOption connectTimeout_;
    QCommandLineOption maxTime_;
    QCommandLineOption speedLimit_;
    QCommandLineOption speedTime_;
    QCommandLineOption limitRate_;
    QCommandLineOption verbose_;
};

// What a command's transfers take: the settings, and with -v a trace written to standard error
// as curl writes it ("* " notes, "> " the request's head, "< " the answer's).
TransferSettings CommandTransferSettings(const Settings& settings, const Console& console,
                                         bool verbose);

} // namespace orvanta
