#include "error.h"
#include "full_stop.h"
#include "handler_guard.h"
#include "qt_printers.h"
#include "scripted_dialogs.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace orvanta;

namespace {

TEST(FullStop, IsAppendedAfterCharactersThatSortAfterTheDot) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"File not found", "File not found."},
        {"Error 42", "Error 42."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(see log)", "(see log)"},
        {"path/", "path/."},
        {"a,", "a,"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

TEST(HandlerGuard, ShowsAnEscapingErrorAndTheLoopGoesOn) {
    ScriptedDialogs dialogs;
    QPushButton button;
    int runs = 0;
    ConnectGuarded(&button, &QPushButton::clicked, &button, dialogs, [&] {
        ++runs;
        throw Error("Cannot open file x");
    });
    button.click();
    button.click();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(dialogs.errors, QStringList({"Cannot open file x.", "Cannot open file x."}));
    EXPECT_FALSE(dialogs.boxOpen());

    RunGuarded(dialogs, [] { throw std::runtime_error("plain"); });
    EXPECT_EQ(dialogs.errors.back(), "plain.");
    RunGuarded(dialogs, [] {});
    EXPECT_EQ(dialogs.errors.size(), 3);
}

TEST(HandlerGuard, CountsTheBoxWhileItIsOpen) {
    ScriptedDialogs dialogs;
    bool openDuringBox = false;
    dialogs.whileBoxOpen = [&] { openDuringBox = dialogs.boxOpen(); };
    dialogs.showMessage("hello");
    EXPECT_TRUE(openDuringBox);
    EXPECT_FALSE(dialogs.boxOpen());
}

} // namespace
