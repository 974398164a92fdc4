/*
 * Declares the window whose handlers pass an upload round along: Button1Click posts the head of
 * filez, WebBrowser1DocumentComplete captures the answer into Memo1, and Timer1Timer harvests its
 * link into Memo2 and loads the start page. That page's completion removes the entry and arms
 * Timer2 for the next post. Downloads start from Memo2, copied into ListBox1. The state of a round
 * lives in file-level variables beside the upload handlers, not in this class.
 */
#pragma once

#include "settings.h"

#include <QWidget>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QVariant;

namespace orvanta {

class DialogServices;
class TGauge;
class TLabel;
class TListBox;
class TMemo;
class TOpenDialog;
class TTimer;
class TWebBrowser;

// The one window. Its controls carry their designer names; every handler reads controls, calls
// a library function and writes controls. It takes its settings and dialogs from its creator.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1(const Settings& settings, DialogServices& dialogs, QWidget* parent = nullptr);
    ~TForm1() override;

    TWebBrowser* WebBrowser1; // the hidden control: an engine, no widget
    QPushButton* Button1;
    TOpenDialog* OpenDialog1;
    TMemo* Memo1;
    QPushButton* Button2;
    QLineEdit* Edit1;
    QPushButton* Button3;
    TTimer* Timer1;
    TLabel* Label1;
    TListBox* filez;
    TLabel* Label2;
    QPushButton* Button4;
    QPushButton* Button5;
    TLabel* Label3;
    TLabel* Label4;
    TTimer* Timer2;
    QPushButton* Button6;
    TMemo* Memo2;
    QPushButton* Button7;
    TListBox* ListBox1;
    QPushButton* Button8;
    TLabel* Label5;
    QGroupBox* GroupBox1;
    TMemo* Memo3;
    QGroupBox* GroupBox2;
    TLabel* Label6;
    TGauge* Gauge1;
    TLabel* Label7;
    TLabel* Label8;
    QPushButton* Button9;

    void FormCreate(QObject* Sender);
    void Button1Click(QObject* Sender);
    void WebBrowser1DocumentComplete(QObject* Sender, const void* pDisp, const QVariant& URL);
    // Button1Click calls this directly too, and with files queued it answers an Error from here by
    // loading the form again.
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void WebBrowser1StatusTextChange(QObject* Sender, const QString& Text);
    void Button9Click(QObject* Sender);

    const Settings& settings() const { return settings_; }
    DialogServices& dialogs() const { return dialogs_; }

private:
    void createControls();
    void bindEvents();

    // A copy, so the creator's object may change or go away without effect here.
    const Settings settings_;
    // Only a reference: the services must outlive the window.
    DialogServices& dialogs_;
};

} // namespace orvanta
