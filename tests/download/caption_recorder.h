#pragma once

#include "qt_printers.h"
#include "tlabel.h"

#include <QObject>
#include <QStringList>

// Every caption a label takes, in order.
class CaptionRecorder {
public:
    explicit CaptionRecorder(orvanta::TLabel& label) {
        QObject::connect(&label, &orvanta::TLabel::captionChanged, &context_,
                         [this](const QString& caption) { captions << caption; });
    }
    QStringList captions;

private:
    QObject context_;
};
