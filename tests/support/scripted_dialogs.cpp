#include "scripted_dialogs.h"

namespace orvanta {

namespace {

// An empty script answers as a cancelled dialog would.
template <typename T> std::optional<T> TakeFront(std::deque<std::optional<T>>& answers) {
    std::optional<T> answer;
    if (!answers.empty()) {
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}

} // namespace

std::optional<QStringList> ScriptedDialogs::pickFiles(QWidget*) {
    return TakeFront(fileAnswers);
}

std::optional<QString> ScriptedDialogs::chooseFolder(QWidget*, const QString& prompt,
                                                     const QString&) {
    folderPrompts << prompt;
    return TakeFront(folderAnswers);
}

void ScriptedDialogs::messageBox(const QString& text) {
    messages << text;
    if (whileBoxOpen)
        whileBoxOpen();
}

void ScriptedDialogs::errorBox(const QString& text) {
    errors << text;
    if (whileBoxOpen)
        whileBoxOpen();
}

} // namespace orvanta
