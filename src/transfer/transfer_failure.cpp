#include "transfer_failure.h"

#include "transfer_texts.h"

namespace orvanta {

QString ShownAddress(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo);
}

QString DurationText(std::chrono::milliseconds duration) {
    using namespace transfer_texts;
    const auto count = duration.count();
    if (count == 1000)
        return OneSecond;
    if (count % 1000 == 0)
        return Seconds.arg(count / 1000);
    return Milliseconds.arg(count);
}

} // namespace orvanta
