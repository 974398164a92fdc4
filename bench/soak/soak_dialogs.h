#pragma once

#include "dialog_services.h"

#include <functional>

// The window's boxes for the soak: each closes at once and is handed to the run, which counts it
// and tells it to the file it concerns. No file or folder is ever picked.
class SoakDialogs final : public orvanta::DialogServices {
public:
    std::function<void(const QString&)> onMessage;
    std::function<void(const QString&)> onError;

    std::optional<QStringList> pickFiles(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }

protected:
    void messageBox(const QString& text) override {
        if (onMessage)
            onMessage(text);
    }
    void errorBox(const QString& text) override {
        if (onError)
            onError(text);
    }
};
