#include "topendialog.h"

#include "dialog_services.h"

#include <QWidget>

namespace orvanta {

TOpenDialog::TOpenDialog(DialogServices& dialogs, QWidget* owner)
    : QObject(owner), dialogs_(dialogs), owner_(owner) {}

bool TOpenDialog::Execute() {
    std::optional<QStringList> picked = dialogs_.pickFiles(owner_);
    if (!picked)
        return false;
    files_ = *picked;
    return true;
}

} // namespace orvanta
