#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta {

// The small page the engine shows in place of one it could not load.
QByteArray ErrorPageHtml(const QString& reason);

} // namespace orvanta
