#include "dialog_services.h"
#include "settings.h"
#include "tform1.h"
#include "toolkit_texts.h"

#include <QApplication>

using namespace orvanta;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromUtf8(builtin::ApplicationVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("net.orvanta.Uploader"));

    QtDialogServices dialogs;
    TForm1 Form1(Settings{}, dialogs);
    Form1.show();
    application.exec();
    return 0;
}
