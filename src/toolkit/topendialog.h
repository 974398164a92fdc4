#pragma once

#include <QObject>
#include <QStringList>

class QWidget;

namespace orvanta {

class DialogServices;

// The file-open dialog of the queue: several files at once, no filter, no title of its own.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    TOpenDialog(DialogServices& dialogs, QWidget* owner);

    // Runs the dialog modally over its owner; true when the user confirmed.
    bool Execute();
    // The picked files' full paths, in the order the dialog gave them.
    const QStringList& Files() const { return files_; }

private:
    DialogServices& dialogs_;
    QWidget* owner_;
    QStringList files_;
};

} // namespace orvanta
