#pragma once

#include "paint_throttle.h"

#include <QLabel>

namespace orvanta {

// A label that sizes itself to its text and shows it as typed (no markup, no mnemonics). Its
// caption changes at once; the drawing follows within a frame, so a caption set after every
// network read costs no paint per read.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& caption, QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void setCaption(const QString& caption);

signals:
    void captionChanged(const QString& caption);

private:
    void display();

    QString caption_;
    PaintThrottle paint_;
};

} // namespace orvanta
