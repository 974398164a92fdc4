#include "navigation_failure.h"

#include "browser_texts.h"

namespace {

QString Cause(QNetworkReply::NetworkError error, const QString& errorString) {
    using namespace browser_texts;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return kCauseRefused;
    case QNetworkReply::HostNotFoundError:
        return kCauseHostNotFound;
    case QNetworkReply::RemoteHostClosedError:
        return kCauseClosed;
    case QNetworkReply::ProtocolFailure:
        return kCauseMalformed;
    case QNetworkReply::TooManyRedirectsError:
        return kCauseTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return kCauseInsecureRedirect;
    default:
        return errorString;
    }
}

} // namespace

QString DurationText(std::chrono::milliseconds duration) {
    using namespace browser_texts;
    const auto count = duration.count();
    if (count == 1000)
        return kOneSecond;
    if (count % 1000 == 0)
        return kSeconds.arg(count / 1000);
    return kMilliseconds.arg(count);
}

QString NavigationFailureReason(const QString& address, QNetworkReply::NetworkError error,
                                const QString& errorString, NavigationTimeout timeout,
                                std::chrono::milliseconds limit) {
    using namespace browser_texts;
    QString cause;
    switch (timeout) {
    case NavigationTimeout::Connect:
        cause = kCauseConnectTimeout.arg(DurationText(limit));
        break;
    case NavigationTimeout::Idle:
        cause = kCauseIdleTimeout.arg(DurationText(limit));
        break;
    case NavigationTimeout::None:
        cause = Cause(error, errorString);
        break;
    }
    return kFailure.arg(address, cause);
}

QByteArray ErrorPageHtml(const QString& reason) {
    return browser_texts::kErrorPage.arg(reason.toHtmlEscaped()).toUtf8();
}
