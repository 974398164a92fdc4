#pragma once

#include "scripted_dialogs.h"
#include "settings.h"
#include "tform1.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace orvanta {

// A window on the offscreen platform with scripted dialogs, inside a temporary current
// directory that is put back afterwards. Its service address is a closed port.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousDirectory_ = QDir::currentPath();
        ASSERT_TRUE(folder_.isValid());
        QDir::setCurrent(folder_.path());
        settings_.serviceHost = "127.0.0.1:9";
        form_ = std::make_unique<TForm1>(settings_, dialogs_);
    }
    void TearDown() override {
        form_.reset();
        QDir::setCurrent(previousDirectory_);
    }

    QString path(const QString& name) const { return folder_.filePath(name); }

    ScriptedDialogs dialogs_;
    Settings settings_;
    QTemporaryDir folder_;
    std::unique_ptr<TForm1> form_;

private:
    QString previousDirectory_;
};

} // namespace orvanta
