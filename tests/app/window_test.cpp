#include "window_fixture.h"

#include "help_text.h"
#include "tgauge.h"
#include "tlabel.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "ttimer.h"
#include "twebbrowser.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

TEST_F(WindowTest, StartsAsDesigned) {
    TForm1& f = *form_;
    EXPECT_EQ(f.windowTitle(), "Orvanta File Uploader/Downloader");
    EXPECT_EQ(f.size(), QSize(585, 393));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Placed {
        QWidget* control;
        QRect geometry;
        bool visible;
    };
    const Placed controls[] = {
        {f.WebBrowser1, {520, 440, 49, 41}, true}, {f.Button1, {8, 8, 75, 25}, true},
        {f.Memo1, {224, 432, 265, 81}, false},     {f.Button2, {536, 504, 9, 25}, false},
        {f.Edit1, {16, 512, 545, 21}, false},      {f.Button3, {472, 496, 17, 25}, false},
        {f.filez, {8, 48, 265, 121}, true},        {f.Button4, {280, 48, 33, 25}, true},
        {f.Button5, {280, 80, 33, 25}, true},      {f.Button6, {128, 192, 73, 25}, true},
        {f.Memo2, {8, 224, 273, 137}, true},       {f.Button7, {320, 16, 75, 25}, true},
        {f.ListBox1, {576, 384, 17, 17}, false},   {f.Button8, {400, 16, 129, 25}, true},
        {f.GroupBox1, {320, 152, 257, 217}, true}, {f.Memo3, {8, 16, 241, 193}, true},
        {f.GroupBox2, {320, 48, 257, 97}, true},   {f.Gauge1, {8, 48, 241, 25}, true},
        {f.Button9, {208, 192, 73, 25}, true},
    };
    for (const Placed& p : controls) {
        EXPECT_EQ(p.control->geometry(), p.geometry) << p.control->metaObject()->className();
        EXPECT_EQ(!p.control->isHidden(), p.visible) << p.control->metaObject()->className();
    }
    struct Labelled {
        TLabel* label;
        QPoint position;
        const char* caption;
        bool visible;
    };
    const Labelled labels[] = {
        {f.Label1, {8, 200}, "Hashcode:", true},
        {f.Label2, {8, 32}, "Files to upload:", true},
        {f.Label3, {16, 432}, "Current: ", false},
        {f.Label4, {496, 448}, "Label4", false},
        {f.Label5, {8, 376}, " ", true},
        {f.Label8, {8, 176}, "There is no upload limit, but is prefer to use 50 MB parts", true},
        {f.Label6, {8, 32}, "State", true},
        {f.Label7, {8, 16}, "Filename", true},
    };
    for (const Labelled& l : labels) {
        EXPECT_EQ(l.label->pos(), l.position) << l.caption;
        EXPECT_EQ(l.label->Caption(), QString::fromUtf8(l.caption));
        EXPECT_EQ(!l.label->isHidden(), l.visible) << l.caption;
    }
    EXPECT_EQ(f.Label6->parentWidget(), f.GroupBox2);
    EXPECT_EQ(f.Memo3->parentWidget(), f.GroupBox1);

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

    std::vector<std::string> help(HelpText.begin(), HelpText.end());
    EXPECT_EQ(f.Memo3->Lines(), help);
    EXPECT_TRUE(f.Memo3->isReadOnly());
    EXPECT_EQ(f.Memo3->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f.Memo2->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(f.font().pixelSize(), 11);
}

TEST_F(WindowTest, TabOrderFollowsTheDesign) {
    TForm1& f = *form_;
    const QList<QWidget*> order = {f.WebBrowser1, f.Button1,   f.Memo1,    f.Button2, f.Edit1,
                                   f.Button3,     f.filez,     f.Button4,  f.Button5, f.Button6,
                                   f.Memo2,       f.Button7,   f.ListBox1, f.Button8, f.GroupBox1,
                                   f.Memo3,       f.GroupBox2, f.Button9};
    // The chain also holds labels and inner widgets; the designed controls follow in order.
    QList<QWidget*> chain;
    QWidget* widget = order.front();
    do {
        if (order.contains(widget) && !chain.contains(widget))
            chain << widget;
        widget = widget->nextInFocusChain();
    } while (widget != order.front());
    EXPECT_EQ(chain, order);
}

TEST_F(WindowTest, PlusReplacesTheQueueAndMovesTheCurrentDirectory) {
    QDir(folder_.path()).mkdir("pictures");
    const QString pictures = QDir(path("pictures")).canonicalPath();
    const QStringList three = {pictures + "/a.jpg", pictures + "/b c.png",
                               pictures + "/\u00e9t\u00e9.pdf"};
    dialogs_.fileAnswers = {three, QStringList{path("one.txt")}, std::nullopt};

    form_->Button4->click();
    EXPECT_EQ(form_->filez->Items(), three);
    EXPECT_EQ(QDir::current().canonicalPath(), pictures);

    form_->Button4->click();
    EXPECT_EQ(form_->filez->Items(), QStringList{path("one.txt")});
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(folder_.path()).canonicalPath());

    form_->Button4->click(); // cancelled
    EXPECT_EQ(form_->filez->Items(), QStringList{path("one.txt")});
    EXPECT_TRUE(dialogs_.errors.isEmpty());
}

TEST_F(WindowTest, MinusRemovesTheSelectedEntryOnly) {
    TListBox& queue = *form_->filez;
    queue.Assign({"/q/1", "/q/2", "/q/3"});
    form_->Button5->click(); // nothing selected
    EXPECT_EQ(queue.Count(), 3);

    queue.setCurrentRow(1);
    form_->Button5->click();
    EXPECT_EQ(queue.Items(), QStringList({"/q/1", "/q/3"}));
    EXPECT_EQ(queue.ItemIndex(), -1);

    queue.Clear();
    form_->Button5->click();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(dialogs_.errors.isEmpty());
}

} // namespace
