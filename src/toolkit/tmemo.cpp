#include "tmemo.h"

#include "eight_bit_text.h"
#include "text_lines.h"

#include <QMimeData>

namespace orvanta {

namespace {

constexpr QChar kParagraphSeparator(0x2029);
constexpr QChar kLineSeparator(0x2028);

// The document keeps LF breaks only; a CR LF or lone CR becomes one.
QString WithLfBreaks(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    // Tab moves the focus on, as from every other control, so the keyboard reaches the controls
    // after the box.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &TMemo::userEdited);
}

void TMemo::setText(const std::string& text) {
    text_ = text;
    if (isHidden())
        shownStale_ = true;
    else
        showText();
}

std::vector<std::string> TMemo::Lines() const {
    return SplitLines(text_);
}

void TMemo::setLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\r\n") + lines[i];
    setText(text);
}

void TMemo::AddLine(const std::string& line) {
    setText(AppendLine(text_, line));
}

void TMemo::Clear() {
    setText({});
}

void TMemo::setWordWrap(bool wrap) {
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    if (shownStale_)
        showText(); // the paste goes into the text as it is, not into what was shown before
    if (source->hasText())
        insertPlainText(WithLfBreaks(source->text()));
}

// Only a hidden box leaves its document behind, and only setVisible makes it not hidden.
void TMemo::setVisible(bool visible) {
    if (visible && shownStale_)
        showText();
    QPlainTextEdit::setVisible(visible);
}

void TMemo::showText() {
    shownStale_ = false;
    showing_ = true;
    setPlainText(WithLfBreaks(FromEightBit(text_)));
    showing_ = false;
}

// The raw text keeps no-break spaces; its lines end in paragraph (or line) separators.
void TMemo::userEdited() {
    if (showing_)
        return;
    QString text = document()->toRawText();
    text.replace(kParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(kLineSeparator, QStringLiteral("\r\n"));
    text_ = ToEightBit(text);
}

} // namespace orvanta
