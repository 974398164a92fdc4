#include "navigation_failure.h"

#include "browser_texts.h"

namespace orvanta {

QByteArray ErrorPageHtml(const QString& reason) {
    return browser_texts::ErrorPage.arg(reason.toHtmlEscaped()).toUtf8();
}

} // namespace orvanta
