#include "error.h"
#include "event_pump.h"
#include "tgauge.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "ttimer.h"

#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvanta;

namespace {

TEST(Gauge, ShowsTheFlooredPercentage) {
    struct Case {
        int64_t min, max, progress;
        int percent;
    };
    const Case cases[] = {
        {0, 100, 0, 0}, {0, 100, 50, 50}, {0, 3, 1, 33},        {0, 3, 2, 66},
        {0, 0, 0, 0},   {10, 20, 15, 50}, {0, 1025, 1025, 100}, {0, 5368709120LL, 2684354560LL, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GaugePercent(c.min, c.max, c.progress), c.percent)
            << c.min << " " << c.max << " " << c.progress;
}

TEST(Gauge, HoldsProgressWithinRangeAndRefusesAMaximumBelowTheMinimum) {
    TGauge gauge;
    EXPECT_EQ(gauge.MinValue(), 0);
    EXPECT_EQ(gauge.MaxValue(), 100);
    EXPECT_EQ(gauge.Progress(), 0);
    gauge.setProgress(250);
    EXPECT_EQ(gauge.Progress(), 100);
    gauge.setProgress(-5);
    EXPECT_EQ(gauge.Progress(), 0);

    gauge.setMaxValue(6LL << 30); // 6 GiB: sizes are 64-bit
    gauge.setProgress(5LL << 30);
    EXPECT_EQ(gauge.Progress(), 5LL << 30);
    EXPECT_EQ(gauge.PercentDone(), 83);
    gauge.setMaxValue(1000);
    EXPECT_EQ(gauge.Progress(), 1000);

    try {
        gauge.setMaxValue(-1);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Value must be between 1 and 2147483647");
    }
    EXPECT_EQ(gauge.MaxValue(), 1000);
}

TEST(Timer, EnablingARunningTimerDoesNotRestartItsPeriod) {
    // Enabled again and again, faster than its period: a restart would keep it from ever firing.
    TTimer timer(std::chrono::milliseconds(30), true);
    QTimer kicker;
    QObject::connect(&kicker, &QTimer::timeout, [&] { timer.setEnabled(true); });
    kicker.start(5);
    int ticks = 0;
    QObject::connect(&timer, &TTimer::OnTimer, [&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    PumpUntil([&] { return ticks > 0; }, std::chrono::seconds(10));
    EXPECT_GT(ticks, 0);

    timer.setEnabled(false);
    EXPECT_FALSE(timer.Enabled());
    timer.setEnabled(true);
    EXPECT_TRUE(timer.Enabled());
}

TEST(Memo, KeepsWhatIsSetByteForByte) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no-break spaces", "a\xC2\xA0"
                            "b \xC2\xA0\xC2\xA0"},
        {"LF only", "a\nb\n"},
        {"lone CR", "a\rb\r"},
        {"CR LF", "a\r\nb\r\n"},
        {"mixed breaks", "a\nb\r\nc\rd\n\r"},
        {"not UTF-8", "caf\xE9 \x80\xFF"},
        {"tabs and blank lines", "\t\r\n\r\n \r\n"},
        {"captured page, no-break space before the form",
         "<HTML><HEAD></HEAD><BODY><P>Upload\xC2\xA0here</P>\xC2\xA0<FORM id=ulform "
         "encType=multipart/form-data method=post action=/upload.php?sid=AbCd123456>"
         "</FORM>\n</BODY></HTML>"},
        {"empty", ""},
    };
    TMemo memo;
    for (const auto& c : cases) {
        memo.setText(c.text);
        EXPECT_EQ(memo.Text(), c.text) << c.name;
        memo.AddLine("next");
        EXPECT_EQ(memo.Text().substr(0, c.text.size()), c.text) << c.name;
    }
}

TEST(Memo, SplitsWhatTheUserPastesOrTypesIntoCrLfLines) {
    QWidget window;
    TMemo memo(&window);
    memo.AddLine("one");
    memo.AddLine("two");
    EXPECT_EQ(memo.Text(), "one\r\ntwo\r\n");
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"one", "two"}));

    memo.Clear();
    QApplication::clipboard()->setText("x\r\ny\nz\r\xC2\xA0");
    memo.paste();
    EXPECT_EQ(memo.Text(), "x\r\ny\r\nz\r\n\xC2\xA0");
    memo.insertPlainText("!");
    EXPECT_EQ(memo.Text(), "x\r\ny\r\nz\r\n\xC2\xA0!");

    memo.setLines({"a", "", "b"});
    EXPECT_EQ(memo.Text(), "a\r\n\r\nb");
    EXPECT_EQ(memo.document()->blockCount(), 3);
}

TEST(Memo, AHiddenBoxShowsItsTextWhenShownAndTakesPastesIntoIt) {
    QWidget window;
    TMemo memo(&window);
    memo.setText("old");
    memo.hide();
    memo.setText("a\nb");
    EXPECT_EQ(memo.Text(), "a\nb");
    memo.show();
    ASSERT_EQ(memo.document()->blockCount(), 2);
    EXPECT_EQ(memo.document()->lastBlock().text(), "b");

    // A paste goes into the text set last (at its start, as after any setText), not the one shown.
    memo.hide();
    memo.setText("c");
    QApplication::clipboard()->setText("d");
    memo.paste();
    EXPECT_EQ(memo.Text(), "dc");
}

TEST(ListBox, ReadsOutsideTheListRaiseTheListError) {
    TListBox list;
    list.Assign({"a", "b", "c"});
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ItemIndex(), -1);
    list.setCurrentRow(1);
    EXPECT_EQ(list.ItemIndex(), 1);
    list.Delete(1);
    EXPECT_EQ(list.Items(), QStringList({"a", "c"}));
    EXPECT_THROW(list.Item(2), Error);
    EXPECT_THROW(list.Delete(-1), Error);
    list.Assign({"z"});
    EXPECT_EQ(list.Items(), QStringList({"z"}));
}

} // namespace
