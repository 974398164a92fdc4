#include "json_report.h"

#include "eight_bit_text.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanta {

QByteArray JsonLine(const FileReport& report) {
    QJsonObject object;
    object.insert(QStringLiteral("name"), FromEightBit(report.name));
    object.insert(QStringLiteral("link"),
                  report.link.empty() ? QJsonValue() : QJsonValue(FromEightBit(report.link)));
    object.insert(QStringLiteral("size"),
                  report.size ? QJsonValue(qint64(*report.size)) : QJsonValue());
    object.insert(QStringLiteral("sha256"),
                  report.sha256 ? QJsonValue(QString::fromLatin1(report.sha256->toHex()))
                                : QJsonValue());
    object.insert(QStringLiteral("result"), QString::fromLatin1(report.result));
    if (!report.error.isEmpty())
        object.insert(QStringLiteral("error"), report.error);
    if (!report.file.isEmpty())
        object.insert(QStringLiteral("file"), report.file);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace orvanta
