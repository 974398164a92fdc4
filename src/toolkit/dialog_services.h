#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace orvanta {

// The windows a handler opens besides the main window. main() passes Qt's dialogs; tests pass a
// scripted stand-in. The public calls count the boxes that are open, so that a timer can hold
// back instead of stacking another box on one the user has not closed yet.
class DialogServices {
public:
    virtual ~DialogServices() = default;

    // The file-open dialog: the picked files' full paths, or nothing when cancelled.
    virtual std::optional<QStringList> pickFiles(QWidget* parent) = 0;
    // The folder dialog: the confirmed folder's full path, or nothing when cancelled.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& prompt,
                                                const QString& root) = 0;

    // The modal message box: application title, no icon, one OK, plain text.
    void showMessage(const QString& text);
    // The error box: application title, error icon, one OK; text already carries its full stop.
    void showError(const QString& text);

    bool boxOpen() const { return openBoxes_ > 0; }

protected:
    virtual void messageBox(const QString& text) = 0;
    virtual void errorBox(const QString& text) = 0;

private:
    int openBoxes_ = 0;
};

class QtDialogServices final : public DialogServices {
public:
    std::optional<QStringList> pickFiles(QWidget* parent) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& prompt,
                                        const QString& root) override;

protected:
    void messageBox(const QString& text) override;
    void errorBox(const QString& text) override;
};

} // namespace orvanta
