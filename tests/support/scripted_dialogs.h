#pragma once

#include "dialog_services.h"
#include "qt_printers.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace orvanta {

// Dialogs for tests: answers are queued up front, every box is recorded and closes at once.
class ScriptedDialogs final : public DialogServices {
public:
    std::deque<std::optional<QStringList>> fileAnswers;
    std::deque<std::optional<QString>> folderAnswers;
    QStringList messages;
    QStringList errors;
    QStringList folderPrompts;
    // Runs while a box is "open", to test what happens under one.
    std::function<void()> whileBoxOpen;

    std::optional<QStringList> pickFiles(QWidget* parent) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& prompt,
                                        const QString& root) override;

protected:
    void messageBox(const QString& text) override;
    void errorBox(const QString& text) override;
};

} // namespace orvanta
