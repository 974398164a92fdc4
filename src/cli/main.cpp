// `orvanta`: the command line on the window's core.
#include "console.h"
#include "interrupt_watch.h"
#include "orvanta_command.h"
#include "settings.h"

#include <QCoreApplication>

using namespace orvanta;

int main(int argc, char** argv) {
    InterruptWatch::blockSignals();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanta"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(builtin::ApplicationVersion));
    InterruptWatch interrupts;
    ProcessConsole console(&interrupts);
    return RunOrvanta(QCoreApplication::arguments(), console.console(), Settings{});
}
