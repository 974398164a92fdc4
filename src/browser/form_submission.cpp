/*
 * Builds the header lines for a form post by normalizing both addresses first and then comparing
 * their origins as plain strings, which decides how much of the form page's address is told to the
 * target.
 */
#include "form_submission.h"

#include <QUrl>

namespace orvanta {

namespace {

bool IsWebAddress(const QUrl& url) {
    return (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// As a browser writes an address: no user, no password, no port when it is the scheme's own.
QUrl Normalized(QUrl url) {
    // Without this, port 443 written out on https would make one origin look like two. An address
    // with no port gives -1 and passes unchanged.
    if (url.port() == (url.scheme() == u"https" ? 443 : 80))
        url.setPort(-1);
    return url.adjusted(QUrl::RemoveUserInfo);
}

// scheme://host[:port]
QString Origin(const QUrl& url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

} // namespace

QString SubmissionHeaders(const QString& formPage, const QString& target) {
    const QUrl from = Normalized(QUrl(formPage));
    const QUrl to = Normalized(QUrl(target));
    if (!IsWebAddress(from) || (from.scheme() == u"https" && to.scheme() != u"https"))
        return QStringLiteral("Origin: null\r\n");
    const QString origin = Origin(from);
    // The fragment is cut even for the same origin, while query and path stay.
    const QString referer = origin == Origin(to)
                                ? from.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded)
                                : origin + u'/';
    return QStringLiteral("Referer: ") + referer + QStringLiteral("\r\nOrigin: ") + origin +
           QStringLiteral("\r\n");
}

} // namespace orvanta
