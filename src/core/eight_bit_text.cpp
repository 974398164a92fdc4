#include "eight_bit_text.h"

#include <QStringDecoder>

namespace orvanta {

QString FromEightBit(const std::string& bytes) {
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(view);
    if (!utf8.hasError())
        return text;
    // Through ICU, which maps the five bytes Windows-1252 leaves undefined to the C1 controls,
    // as browsers do.
    QStringDecoder windows1252("windows-1252", QStringDecoder::Flag::Stateless);
    return windows1252(view);
}

std::string ToEightBit(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

} // namespace orvanta
