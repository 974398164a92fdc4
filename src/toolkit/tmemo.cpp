#include "tmemo.h"

#include "eight_bit_text.h"
#include "text_lines.h"

#include <QMimeData>

namespace {

// The document keeps LF breaks only; a pasted CR LF or lone CR becomes one.
QString withLfBreaks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
}

std::string TMemo::Text() const {
    QString text = toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return ToEightBit(text);
}

void TMemo::setText(const std::string& text) {
    setPlainText(withLfBreaks(FromEightBit(text)));
}

std::vector<std::string> TMemo::Lines() const {
    return SplitLines(Text());
}

void TMemo::AddLine(const std::string& line) {
    setText(AppendLine(Text(), line));
}

void TMemo::Clear() {
    clear();
}

void TMemo::setWordWrap(bool wrap) {
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    if (source->hasText())
        insertPlainText(withLfBreaks(source->text()));
}
