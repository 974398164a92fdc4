#include "fetch_url_to_file.h"

#include "byte_count_format.h"
#include "content_length.h"
#include "download_texts.h"
#include "eight_bit_text.h"
#include "fetchable_url.h"
#include "http_get.h"
#include "part_file.h"
#include "read_pump.h"
#include "tgauge.h"
#include "tlabel.h"

#include <QCoreApplication>
#include <QLocale>
#include <optional>

namespace {

// At most this many bytes per read: the display counts in these steps.
constexpr size_t kReadSize = 1025;

bool IsSuccess(int status) {
    return status >= 200 && status < 300;
}

void ClearCaption(TLabel* label) {
    if (label)
        label->setCaption(QString());
    QCoreApplication::processEvents(); // other handlers may run
}

// The read loop. The part file is made when the first bytes arrive, so an empty body makes none.
// True when the body ended whole: as long as the answer said, without error or time-out.
bool Receive(HttpGet& get, const QString& target, TLabel* label, TGauge* gauge, int64_t total,
             std::optional<PartFile>& body) {
    const QString separator = QLocale().groupSeparator();
    const QString ofTotal = QString::fromUtf8(CountSeparator) +
                            FormatByteCount(ShownTotal(total), separator) +
                            QString::fromUtf8(CountUnit);
    char buffer[kReadSize];
    ReadPump pump;
    uint64_t received = 0;
    size_t chunk = 0;
    do {
        chunk = get.read(buffer, kReadSize);
        if (chunk > 0) {
            if (!body)
                body.emplace(target);
            body->append(buffer, chunk);
        }
        received += chunk;
        // The display takes a new value after every read and paints at most once a frame.
        if (label)
            label->setCaption(FormatByteCount(received, separator) + ofTotal);
        if (gauge)
            gauge->setProgress(gauge->Progress() + int64_t(chunk));
        pump.afterRead(); // other handlers may run
    } while (chunk > 0);

    // A length that cannot be read says nothing; one that can must match what came.
    const std::optional<std::string> header = get.header("Content-Length");
    const std::optional<uint64_t> announced = header ? ParseContentLength(*header) : std::nullopt;
    return get.endedCleanly() && (!announced || *announced == received);
}

} // namespace

bool FetchUrlToFile(const std::string& url, const std::string& target, TLabel* label, TGauge* gauge,
                    const FetchOptions& options) {
    if (label)
        label->setCaption(QString::fromUtf8(ConnectingCaption));
    QCoreApplication::processEvents(); // draws the caption before the connect; handlers may run

    std::optional<HttpGet> get;
    if (const std::optional<QUrl> address = FetchableUrl(url)) {
        get.emplace(*address, options);
        get->waitForAnswer();
    }
    // An error status is an answer that cannot be opened: its page is not the file.
    if (!get || !IsSuccess(get->status())) {
        get.reset();
        ClearCaption(label);
        return false;
    }

    int64_t total = 0;
    if (label || gauge)
        total = DisplayTotal(get->header("Content-Length"));
    if (label)
        label->setCaption(QString::fromUtf8(NothingReceivedCaption));
    if (gauge) {
        gauge->setMinValue(0);
        gauge->setMaxValue(total); // refuses -1: the call ends here, the label keeps its caption
        gauge->setProgress(0);
    }

    std::optional<PartFile> body;
    bool whole = false;
    try {
        whole = Receive(*get, FromEightBit(target), label, gauge, total, body);
    } catch (...) {
        get.reset();
        ClearCaption(label);
        throw;
    }
    get.reset();
    ClearCaption(label);
    if (!whole || !body)
        return false;
    body->commit();
    return true;
}
