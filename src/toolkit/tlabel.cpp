#include "tlabel.h"

namespace orvanta {

TLabel::TLabel(const QString& caption, QWidget* parent)
    : QLabel(parent), caption_(caption), paint_([this] { display(); }) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    display();
}

void TLabel::setCaption(const QString& caption) {
    caption_ = caption;
    paint_.request();
    emit captionChanged(caption_);
}

void TLabel::display() {
    if (text() == caption_)
        return;
    setText(caption_);
    adjustSize();
}

} // namespace orvanta
