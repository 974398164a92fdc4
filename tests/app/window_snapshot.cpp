// Shows the window on the display at hand (a real X server), saves a picture of the screen, and
// prints every difference between the window as drawn and its design.
// Usage: window_snapshot OUTPUT.png
#include "designed_layout.h"
#include "dialog_services.h"
#include "settings.h"
#include "tform1.h"
#include "toolkit_texts.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QWidget>

using namespace orvanta;

namespace {

// Gives position, then size: QRect(10, 20, 30, 40) becomes "10,20 30x40".
QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Runs the event loop for the whole period, even when nothing is pending, because the window
// system answers in its own time. A single processEvents() call could return before the window is
// mapped and painted.
void Settle(int milliseconds) {
    QDeadlineTimer until(milliseconds);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    // Checked after QApplication is built, since that takes its own options, such as -platform,
    // out of argc and argv.
    if (argc != 2) {
        QTextStream(stderr) << "usage: window_snapshot OUTPUT.png\n";
        return 2;
    }
    // Declared before the form, so it is destroyed after it.
    QtDialogServices dialogs;
    TForm1 form(Settings{}, dialogs);
    form.show();
    Settle(1500);

    QTextStream out(stdout);
    int differences = 0;
    const auto report = [&](const QString& what, const QRect& designed, const QRect& drawn) {
        if (designed == drawn)
            return;
        ++differences;
        out << what << ": designed " << Describe(designed) << ", drawn " << Describe(drawn) << "\n";
    };
    // frameGeometry() includes the window manager's frame and size() does not, hence the mixed
    // rectangle.
    report(QStringLiteral("window (outer position, client size)"), kDesignedClientArea,
           QRect(form.frameGeometry().topLeft(), form.size()));
    for (const DesignedControl& designed : kDesignedControls) {
        const auto* control = form.findChild<QWidget*>(QString::fromUtf8(designed.name));
        if (!control) {
            ++differences;
            out << designed.name << ": missing\n";
            continue;
        }
        report(
            QString::fromUtf8(designed.name) +
                (designed.sizesItself ? QStringLiteral(" (sizes itself to its text)") : QString()),
            designed.geometry, control->geometry());
        // A widget inside a hidden parent is itself not visible, so a control is judged only when
        // its parent is on screen. Otherwise one hidden group box would count again for each child
        // designed as shown.
        if (control->isVisible() != designed.shown && control->parentWidget()->isVisible()) {
            ++differences;
            out << designed.name << ": designed " << (designed.shown ? "shown" : "hidden")
                << ", drawn " << (control->isVisible() ? "shown" : "hidden") << "\n";
        }
    }
    // The count does not touch the exit status: 0 means the picture was saved, even with
    // differences, 1 that it could not be written, 2 a wrong call.
    out << differences << " differences\n";

    const QPixmap picture = form.screen()->grabWindow(0);
    if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
        QTextStream(stderr) << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
