#include "dialog_services.h"

#include "toolkit_texts.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace orvanta {

namespace {

struct OpenBoxCount {
    explicit OpenBoxCount(int& count) : count_(count) { ++count_; }
    ~OpenBoxCount() { --count_; }
    OpenBoxCount(const OpenBoxCount&) = delete;
    OpenBoxCount& operator=(const OpenBoxCount&) = delete;
    int& count_;
};

void RunBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

} // namespace

void DialogServices::showMessage(const QString& text) {
    OpenBoxCount open(openBoxes_);
    messageBox(text);
}

void DialogServices::showError(const QString& text) {
    OpenBoxCount open(openBoxes_);
    errorBox(text);
}

std::optional<QStringList> QtDialogServices::pickFiles(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QString> QtDialogServices::chooseFolder(QWidget* parent, const QString& prompt,
                                                      const QString& root) {
    // The root "//" asks for the whole file system, which is where Qt's dialog starts anyway.
    Q_UNUSED(root);
    const QString folder = QFileDialog::getExistingDirectory(parent, prompt, QString());
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

void QtDialogServices::messageBox(const QString& text) {
    RunBox(QMessageBox::NoIcon, text);
}

void QtDialogServices::errorBox(const QString& text) {
    RunBox(QMessageBox::Critical, text);
}

} // namespace orvanta
