/*
 * Words the reason for a failed navigation as plain text, and HTML-escapes it only when filling
 * the error page.
 */
#include "navigation_failure.h"

#include "browser_texts.h"

namespace orvanta {

NavigationFailure FailedNavigation(const QString& address, const TransferFailure& failure) {
    return {failure.kind, browser_texts::Failure.arg(address, failure.cause)};
}

QByteArray ErrorPageHtml(const QString& reason) {
    return browser_texts::ErrorPage.arg(reason.toHtmlEscaped()).toUtf8();
}

} // namespace orvanta
