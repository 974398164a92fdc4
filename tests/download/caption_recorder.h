#pragma once

#include "qt_printers.h"
#include "tlabel.h"

#include <QObject>
#include <QStringList>

namespace orvanta {

// Every caption a label takes, in order.
class CaptionRecorder {
public:
    explicit CaptionRecorder(TLabel& label) {
        QObject::connect(&label, &TLabel::captionChanged, &context_,
                         [this](const QString& caption) { captions << caption; });
    }
    QStringList captions;

private:
    QObject context_;
};

} // namespace orvanta
