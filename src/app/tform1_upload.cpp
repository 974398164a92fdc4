// The upload road's handlers.
#include "tform1.h"

void TForm1::FormCreate(QObject*) {}
void TForm1::Button1Click(QObject*) {}
void TForm1::WebBrowser1DocumentComplete(QObject*, const void*, const QVariant&) {}
void TForm1::Button2Click(QObject*) {}
void TForm1::Button3Click(QObject*) {}
void TForm1::Timer1Timer(QObject*) {}
void TForm1::Timer2Timer(QObject*) {}
void TForm1::WebBrowser1StatusTextChange(QObject*, const QString&) {}
