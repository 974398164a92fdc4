/*
 * Holds the window to its design and tries the queue buttons and the keyboard on it. The first
 * tests read the freshly built form against the table of designed controls and the literal texts,
 * without showing it. The Tab test shows the form and sends key events directly to the focused
 * control. The queue tests put answers into the scripted dialogs before clicking, because the form
 * asks those dialogs for files while the click is being handled.
 */
#include "window_fixture.h"

#include "designed_layout.h"
#include "help_text.h"
#include "qt_printers.h"
#include "tgauge.h"
#include "tlabel.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "ttimer.h"
#include "twebbrowser.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

using namespace orvanta;

namespace {

TEST_F(WindowTest, StartsAsDesigned) {
    TForm1& f = *form_;
    EXPECT_EQ(f.windowTitle(), "Orvanta File Uploader/Downloader");
    EXPECT_EQ(f.size(), QSize(585, 393));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);

    for (const DesignedControl& designed : kDesignedControls) {
        const auto* control = f.findChild<QWidget*>(QString::fromUtf8(designed.name));
        ASSERT_NE(control, nullptr) << designed.name;
        // The size of a control that fits itself to its text depends on the fonts at hand, so only
        // its top left corner is compared.
        if (designed.sizesItself)
            EXPECT_EQ(control->pos(), designed.geometry.topLeft()) << designed.name;
        else
            EXPECT_EQ(control->geometry(), designed.geometry) << designed.name;
        // The form has not been shown here, so isVisible() would be false for every control.
        // isHidden() tells whether the control itself was hidden, whatever its parents do.
        EXPECT_EQ(!control->isHidden(), designed.shown) << designed.name;
    }
    struct Labelled {
        TLabel* label;
        const char* caption;
    };
    const Labelled labels[] = {
        {f.Label1, "Hashcode:"},
        {f.Label2, "Files to upload:"},
        {f.Label3, "Current: "},
        {f.Label4, "Label4"},
        {f.Label5, " "},
        {f.Label8, "There is no upload limit, but is prefer to use 50 MB parts"},
        {f.Label6, "State"},
        {f.Label7, "Filename"},
    };
    for (const Labelled& l : labels)
        EXPECT_EQ(l.label->Caption(), QString::fromUtf8(l.caption));
    EXPECT_EQ(f.Label6->parentWidget(), f.GroupBox2);
    EXPECT_EQ(f.Memo3->parentWidget(), f.GroupBox1);
    // The hidden control: the window holds the engine, which draws nothing.
    EXPECT_EQ(f.findChild<orvanta::TWebBrowser*>("WebBrowser1"), f.WebBrowser1);
    // Being no widget, the engine cannot appear on the form or take a place in the tab order.
    EXPECT_FALSE(f.WebBrowser1->isWidgetType());

    EXPECT_EQ(f.Button1->text(), "Upload");
    EXPECT_EQ(f.Button4->text(), "+");
    EXPECT_EQ(f.Button5->text(), "-");
    EXPECT_EQ(f.Button6->text(), "Save code");
    EXPECT_EQ(f.Button7->text(), "Download");
    EXPECT_EQ(f.Button8->text(), "Select Download Dir");
    EXPECT_EQ(f.Button9->text(), "Files");
    EXPECT_EQ(f.GroupBox1->title(), "Help");
    EXPECT_EQ(f.GroupBox2->title(), "Download state");

    EXPECT_EQ(f.filez->Count(), 0);
    EXPECT_EQ(f.ListBox1->Count(), 0);
    EXPECT_EQ(f.Memo2->Text(), "");
    EXPECT_EQ(f.Memo1->Text(), "Memo1");
    EXPECT_EQ(f.Edit1->text(), "Edit1");
    EXPECT_TRUE(f.Edit1->isReadOnly());
    EXPECT_EQ(f.Gauge1->PercentDone(), 0);
    EXPECT_EQ(f.Gauge1->MaxValue(), 100);

    EXPECT_TRUE(f.Timer1->Enabled());
    EXPECT_EQ(f.Timer1->Interval().count(), 1000);
    EXPECT_FALSE(f.Timer2->Enabled());
    EXPECT_EQ(f.Timer2->Interval().count(), 10000);

    // Copied into a vector so that it has the type Lines() is compared with.
    std::vector<std::string> help(HelpText.begin(), HelpText.end());
    EXPECT_EQ(f.Memo3->Lines(), help);
    // The box shows the twelve lines, no empty thirteenth after the product caption.
    ASSERT_EQ(f.Memo3->document()->blockCount(), 12);
    EXPECT_EQ(f.Memo3->document()->lastBlock().text(), QString::fromUtf8(HelpText.back()));
    EXPECT_TRUE(f.Memo3->isReadOnly());
    EXPECT_EQ(f.Memo3->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f.Memo2->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(f.font().pixelSize(), 11);
}

TEST_F(WindowTest, TabOrderFollowsTheDesign) {
    TForm1& f = *form_;
    const QList<QWidget*> order = {f.Button1,   f.Memo1,    f.Button2, f.Edit1,     f.Button3,
                                   f.filez,     f.Button4,  f.Button5, f.Button6,   f.Memo2,
                                   f.Button7,   f.ListBox1, f.Button8, f.GroupBox1, f.Memo3,
                                   f.GroupBox2, f.Button9};
    // The chain also holds labels and inner widgets; the designed controls follow in order.
    QList<QWidget*> chain;
    QWidget* widget = order.front();
    // The focus chain is a ring, so the walk ends on its return to Button1. Widgets outside the
    // list are passed over, and a listed one that is absent from the ring leaves the collected
    // chain shorter than the expected one.
    do {
        if (order.contains(widget) && !chain.contains(widget))
            chain << widget;
        widget = widget->nextInFocusChain();
    } while (widget != order.front());
    EXPECT_EQ(chain, order);
}

// Where the focus goes on one key, delivered with its text to the focused control as the
// keyboard delivers it: a box that takes the key types the text.
QString FocusAfterKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers = {}) {
    // The tab character travels with the event, so a box that takes Tab as input would insert it,
    // and the later checks of Memo2 would show the changed text. sendEvent() delivers before it
    // returns, so the focus can be read straight after.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QStringLiteral("\t"));
    QApplication::sendEvent(window.focusWidget(), &press);
    return window.focusWidget()->objectName();
}

TEST_F(WindowTest, TabWalksTheShownControlsInTheDesignsOrder) {
    TForm1& f = *form_;
    f.show();
    // Qt gives keyboard focus only inside the active window, so the form is activated before
    // setFocus().
    QApplication::setActiveWindow(&f);
    f.Memo2->setText("line one\r\nline two");
    f.Button1->setFocus();
    // Hidden controls, labels and group boxes take no focus; the hashcode box lets Tab through.
    const QStringList shown = {"filez",   "Button4", "Button5", "Button6", "Memo2",
                               "Button7", "Button8", "Memo3",   "Button9", "Button1"};
    // The walk starts on Button1 and the list ends with it, so one key press per entry goes round
    // the full circle and also proves the wrap from the last control to the first.
    QStringList visited;
    for (qsizetype i = 0; i < shown.size(); ++i)
        visited << FocusAfterKey(f, Qt::Key_Tab);
    EXPECT_EQ(visited, shown);
    EXPECT_EQ(f.Memo2->Text(), "line one\r\nline two");

    // Going back from Button7 enters Memo2 and then has to leave it, so the box must let Shift+Tab
    // through as well as Tab.
    f.Button7->setFocus();
    EXPECT_EQ(FocusAfterKey(f, Qt::Key_Backtab, Qt::ShiftModifier), "Memo2");
    EXPECT_EQ(FocusAfterKey(f, Qt::Key_Backtab, Qt::ShiftModifier), "Button6");
    EXPECT_EQ(f.Memo2->Text(), "line one\r\nline two");
}

TEST_F(WindowTest, PlusReplacesTheQueueAndMovesTheCurrentDirectory) {
    QDir(folder_.path()).mkdir("pictures");
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, in which case the same directory has two spellings.
    const QString pictures = QDir(path("pictures")).canonicalPath();
    const QStringList three = {pictures + "/a.jpg", pictures + "/b c.png",
                               pictures + "/\u00e9t\u00e9.pdf"};
    // One answer for each click below: three files, one file, and a cancelled dialog as nullopt.
    // The files need not exist, as the queue holds only their paths.
    dialogs_.fileAnswers = {three, QStringList{path("one.txt")}, std::nullopt};

    form_->Button4->click();
    EXPECT_EQ(form_->filez->Items(), three);
    EXPECT_EQ(QDir::current().canonicalPath(), pictures);

    // The second choice replaces the three entries instead of joining them, and the current
    // directory follows it back up to the parent folder.
    form_->Button4->click();
    EXPECT_EQ(form_->filez->Items(), QStringList{path("one.txt")});
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(folder_.path()).canonicalPath());

    // Cancelling has to leave the queue as it was, not empty it.
    form_->Button4->click(); // cancelled
    EXPECT_EQ(form_->filez->Items(), QStringList{path("one.txt")});
    EXPECT_TRUE(dialogs_.errors.isEmpty());
}

TEST_F(WindowTest, MinusRemovesTheSelectedEntryOnly) {
    TListBox& queue = *form_->filez;
    queue.Assign({"/q/1", "/q/2", "/q/3"});
    form_->Button5->click(); // nothing selected
    EXPECT_EQ(queue.Count(), 3);

    // Rows count from 0, so row 1 is "/q/2".
    queue.setCurrentRow(1);
    form_->Button5->click();
    EXPECT_EQ(queue.Items(), QStringList({"/q/1", "/q/3"}));
    // No neighbour becomes selected after the removal, so another click on the button would find
    // nothing to remove.
    EXPECT_EQ(queue.ItemIndex(), -1);

    // An empty queue is the other case with nothing selected; the click must neither fail nor
    // raise an error dialog.
    queue.Clear();
    form_->Button5->click();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(dialogs_.errors.isEmpty());
}

} // namespace
