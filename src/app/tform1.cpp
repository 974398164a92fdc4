#include "tform1.h"

#include "handler_guard.h"
#include "help_text.h"
#include "tgauge.h"
#include "tlabel.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "topendialog.h"
#include "transfer_settings_of.h"
#include "ttimer.h"
#include "twebbrowser.h"
#include "window_texts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <type_traits>

namespace orvanta {

namespace {

constexpr int kClientWidth = 585;
constexpr int kClientHeight = 393;
constexpr int kLeft = 311;
constexpr int kTop = 126;
constexpr int kFontPixels = 11;

// "MS Sans Serif" where the system has it, else the system's sans font, at 11 pixels.
QFont WindowFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(kFontPixels);
    if (QFontInfo(font).family() != font.family()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(kFontPixels);
    }
    return font;
}

template <typename Control>
Control* Place(Control* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
    return control;
}

TLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top) {
    auto* control = new TLabel(QString::fromUtf8(caption), parent);
    control->move(left, top);
    return control;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, int left, int top, int width,
                        int height) {
    return Place(new QPushButton(QString::fromUtf8(caption), parent), left, top, width, height);
}

// The caption sits on the frame's top line, as the design draws it, not above the frame.
QGroupBox* MakeGroupBox(QWidget* parent, const char* caption, int left, int top, int width,
                        int height) {
    auto* box = Place(new QGroupBox(QString::fromUtf8(caption), parent), left, top, width, height);
    // A style sheet resets the font of the box and its children: name the window's again.
    const QFont font = parent->font();
    box->setStyleSheet(
        QStringLiteral(
            "* { font-family: \"%1\"; font-size: %2px; }"
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
            " margin-top: 6px; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 7px; padding: 0 1px; }")
            .arg(font.family())
            .arg(font.pixelSize()));
    return box;
}

void SetColours(QWidget* control, const QColor& background, const QColor& text) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Text, text);
    control->setPalette(palette);
}

} // namespace

TForm1::TForm1(const Settings& settings, DialogServices& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings), dialogs_(dialogs) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8(NormalCaption));
    setFont(WindowFont());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);
    setFixedSize(kClientWidth, kClientHeight);
    move(kLeft, kTop);

    createControls();
    bindEvents();
    RunGuarded(dialogs_, [this] { FormCreate(this); });
}

TForm1::~TForm1() = default;

// The controls by their designer names, and what each is for. Hidden ones only carry state or
// a handler run from code.
//   WebBrowser1  hidden engine          the browser the upload road drives
//   Button1      "Upload"               starts the upload queue
//   OpenDialog1  file dialog            picks files for the queue ("+")
//   Memo1        hidden memo            the page text buffer: the page last captured
//   Button2      hidden button          its handler reads the upload form's action path
//   Edit1        hidden edit            holds the action path
//   Button3      hidden button          its handler harvests the download link into the hashcode
//   Timer1       timer, 1 s             harvests an answer; refreshes Label4 and Label5
//   Label1       "Hashcode:"            caption of the hashcode box
//   filez        list box               the upload queue: full paths of the files to upload
//   Label2       "Files to upload:"     caption of the upload queue
//   Button4      "+"                    fills the queue
//   Button5      "-"                    removes the selected queue entry
//   Label3       hidden label           receives the browser's rewritten status text
//   Label4       hidden label           receives the browser's current address
//   Timer2       timer, 10 s            starts the next upload of the queue
//   Button6      "Save code"            saves the hashcode to uploaded.txt
//   Memo2        memo, lime on black    the hashcode box
//   Button7      "Download"             downloads the files of the hashcode
//   ListBox1     hidden list box        work list of hashcode lines
//   Button8      "Select Download Dir"  chooses the download folder
//   Label5       label                  "Download to: " and the current folder, the target
//   GroupBox1    "Help"                 frames the help text
//   Memo3        read-only memo         the help text
//   GroupBox2    "Download state"       frames the download progress
//   Label6       "State"                status line of a running fetch
//   Gauge1       gauge, lime on black   byte progress of a running fetch
//   Label7       "Filename"             name of the file being downloaded
//   Label8       fixed note             the note under the queue
//   Button9      "Files"                lists the file names in the hashcode
void TForm1::createControls() {
    // Creation order is stacking order.
    Label1 = MakeLabel(this, "Hashcode:", 8, 200);
    Label2 = MakeLabel(this, "Files to upload:", 8, 32);
    Label3 = MakeLabel(this, "Current: ", 16, 432);
    Label3->hide();
    Label4 = MakeLabel(this, "Label4", 496, 448);
    Label4->hide();
    Label5 = MakeLabel(this, " ", 8, 376);
    Label8 = MakeLabel(this, "There is no upload limit, but is prefer to use 50 MB parts", 8, 176);

    WebBrowser1 = new orvanta::TWebBrowser(TransferSettingsOf(settings_), this);
    Button1 = MakeButton(this, "Upload", 8, 8, 75, 25);

    Memo1 = Place(new TMemo(this), 224, 432, 265, 81);
    Memo1->setText("Memo1");
    Memo1->hide();
    Button2 = MakeButton(this, "Button2", 536, 504, 9, 25);
    Button2->hide();
    Edit1 = Place(new QLineEdit(QStringLiteral("Edit1"), this), 16, 512, 545, 21);
    Edit1->setReadOnly(true);
    Edit1->hide();
    Button3 = MakeButton(this, "Download", 472, 496, 17, 25);
    Button3->hide();

    filez = Place(new TListBox(this), 8, 48, 265, 121);
    Button4 = MakeButton(this, "+", 280, 48, 33, 25);
    Button5 = MakeButton(this, "-", 280, 80, 33, 25);
    Button6 = MakeButton(this, "Save code", 128, 192, 73, 25);

    Memo2 = Place(new TMemo(this), 8, 224, 273, 137);
    SetColours(Memo2, Qt::black, Qt::green);

    Button7 = MakeButton(this, "Download", 320, 16, 75, 25);
    ListBox1 = Place(new TListBox(this), 576, 384, 17, 17);
    ListBox1->hide();
    Button8 = MakeButton(this, "Select Download Dir", 400, 16, 129, 25);

    GroupBox1 = MakeGroupBox(this, "Help", 320, 152, 257, 217);
    Memo3 = Place(new TMemo(GroupBox1), 8, 16, 241, 193);
    Memo3->setReadOnly(true);
    Memo3->setWordWrap(true);
    Memo3->setLines(std::vector<std::string>(HelpText.begin(), HelpText.end()));

    GroupBox2 = MakeGroupBox(this, "Download state", 320, 48, 257, 97);
    Label6 = MakeLabel(GroupBox2, "State", 8, 32);
    Gauge1 = Place(new TGauge(GroupBox2), 8, 48, 241, 25);
    Gauge1->setForeColor(Qt::green);
    Gauge1->setBackColor(Qt::black);
    Label7 = MakeLabel(GroupBox2, "Filename", 8, 16);
    Button9 = MakeButton(this, "Files", 208, 192, 73, 25);

    OpenDialog1 = new TOpenDialog(dialogs_, this);
    Timer1 = new TTimer(settings_.timer1Interval, true, this);
    Timer2 = new TTimer(settings_.timer2Interval, false, this);

    const QList<QWidget*> tabOrder = {Button1, Memo1,     Button2, Edit1,     Button3, filez,
                                      Button4, Button5,   Button6, Memo2,     Button7, ListBox1,
                                      Button8, GroupBox1, Memo3,   GroupBox2, Button9};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Designer names, so that tools and tests can find a control as the design calls it.
    const std::pair<QObject*, const char*> names[] = {
        {WebBrowser1, "WebBrowser1"}, {Button1, "Button1"},
        {OpenDialog1, "OpenDialog1"}, {Memo1, "Memo1"},
        {Button2, "Button2"},         {Edit1, "Edit1"},
        {Button3, "Button3"},         {Timer1, "Timer1"},
        {Label1, "Label1"},           {filez, "filez"},
        {Label2, "Label2"},           {Button4, "Button4"},
        {Button5, "Button5"},         {Label3, "Label3"},
        {Label4, "Label4"},           {Timer2, "Timer2"},
        {Button6, "Button6"},         {Memo2, "Memo2"},
        {Button7, "Button7"},         {ListBox1, "ListBox1"},
        {Button8, "Button8"},         {Label5, "Label5"},
        {GroupBox1, "GroupBox1"},     {Memo3, "Memo3"},
        {GroupBox2, "GroupBox2"},     {Label6, "Label6"},
        {Gauge1, "Gauge1"},           {Label7, "Label7"},
        {Label8, "Label8"},           {Button9, "Button9"}};
    for (const auto& [control, name] : names)
        control->setObjectName(QString::fromUtf8(name));
}

void TForm1::bindEvents() {
    const auto onClick = [this](QPushButton* source, void (TForm1::*handler)(QObject*)) {
        ConnectGuarded(source, &QPushButton::clicked, this, dialogs_,
                       [this, source, handler] { (this->*handler)(source); });
    };
    onClick(Button1, &TForm1::Button1Click);
    onClick(Button2, &TForm1::Button2Click);
    onClick(Button3, &TForm1::Button3Click);
    onClick(Button4, &TForm1::Button4Click);
    onClick(Button5, &TForm1::Button5Click);
    onClick(Button6, &TForm1::Button6Click);
    onClick(Button7, &TForm1::Button7Click);
    onClick(Button8, &TForm1::Button8Click);
    onClick(Button9, &TForm1::Button9Click);

    ConnectGuarded(Timer1, &TTimer::OnTimer, this, dialogs_,
                   [this](QObject* sender) { Timer1Timer(sender); });
    ConnectGuarded(Timer2, &TTimer::OnTimer, this, dialogs_,
                   [this](QObject* sender) { Timer2Timer(sender); });
    ConnectGuarded(WebBrowser1, &orvanta::TWebBrowser::OnDocumentComplete, this, dialogs_,
                   [this](QObject* sender, const void* pDisp, const QVariant& url) {
                       WebBrowser1DocumentComplete(sender, pDisp, url);
                   });
    ConnectGuarded(WebBrowser1, &orvanta::TWebBrowser::OnStatusTextChange, this, dialogs_,
                   [this](QObject* sender, const QString& text) {
                       WebBrowser1StatusTextChange(sender, text);
                   });
}

} // namespace orvanta
