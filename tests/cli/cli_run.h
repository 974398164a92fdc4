#pragma once

#include "console.h"
#include "orvanta_command.h"
#include "settings.h"

#include <QBuffer>
#include <QStringList>
#include <string>

namespace orvanta {

// One in-process run of `orvanta`, its standard streams held in buffers.
struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// terminal: standard error counts as a terminal of that many columns.
inline CliResult RunCli(const QStringList& arguments, const std::string& input = {},
                        const Settings& settings = {}, bool terminal = false, int columns = 80) {
    QByteArray inBytes = QByteArray::fromStdString(input);
    QBuffer in(&inBytes);
    QBuffer out;
    QBuffer err;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const Console console{&in, &out, &err, terminal, false, columns};
    CliResult result;
    result.exitCode =
        RunOrvanta(QStringList{QStringLiteral("orvanta")} + arguments, console, settings);
    result.out = out.data().toStdString();
    result.err = err.data().toStdString();
    return result;
}

} // namespace orvanta
