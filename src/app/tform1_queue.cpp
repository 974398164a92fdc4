// The upload queue's buttons: "+" fills it, "-" removes the selected entry.
#include "tform1.h"

#include "tlistbox.h"
#include "topendialog.h"

#include <QDir>
#include <QFileInfo>

namespace orvanta {

void TForm1::Button4Click(QObject*) {
    if (!OpenDialog1->Execute())
        return;
    QStringList paths;
    for (const QString& file : OpenDialog1->Files())
        paths << QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    filez->Assign(paths);
    // Picking files also moves the current directory, and with it the download directory, to
    // their folder.
    if (!paths.isEmpty())
        QDir::setCurrent(QFileInfo(paths.front()).absolutePath());
}

void TForm1::Button5Click(QObject*) {
    const int selected = filez->ItemIndex();
    if (selected < 0)
        return;
    filez->Delete(selected);
    filez->clearSelection();
}

} // namespace orvanta
