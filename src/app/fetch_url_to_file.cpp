#include "fetch_url_to_file.h"

#include "byte_count_format.h"
#include "content_length.h"
#include "download_texts.h"
#include "eight_bit_text.h"
#include "tgauge.h"
#include "tlabel.h"
#include "transfer_settings_of.h"

#include <QLocale>

namespace orvanta {

std::optional<DownloadFailure> FetchUrlToFile(const std::string& url, const std::string& target,
                                              TLabel* label, TGauge* gauge,
                                              TransferClient& client) {
    const QString separator = QLocale().groupSeparator();
    QString ofTotal;
    FetchProgress progress;
    if (label) {
        progress.connecting = [label] { label->setCaption(QString::fromUtf8(ConnectingCaption)); };
        progress.ended = [label] { label->setCaption(QString()); };
    }
    if (label || gauge)
        progress.answered = [&](int64_t total) {
            ofTotal = QString::fromUtf8(CountSeparator) +
                      FormatByteCount(ShownTotal(total), separator) + QString::fromUtf8(CountUnit);
            if (label)
                label->setCaption(QString::fromUtf8(NothingReceivedCaption));
            if (gauge) {
                gauge->setMinValue(0);
                gauge->setMaxValue(total); // refuses -1: the fetch ends before any read
                gauge->setProgress(0);
            }
        };
    if (label || gauge)
        progress.read = [&](uint64_t received, size_t chunk) {
            // A new value after every read; the controls paint at most once a frame.
            if (label) {
                QString caption;
                caption.reserve(32 + ofTotal.size());
                AppendByteCount(caption, received, separator);
                caption.append(ofTotal);
                label->setCaption(caption);
            }
            if (gauge)
                gauge->setProgress(gauge->Progress() + int64_t(chunk));
        };
    return FetchToFile(client, url, FromEightBit(target), progress);
}

std::optional<DownloadFailure> FetchUrlToFile(const std::string& url, const std::string& target,
                                              TLabel* label, TGauge* gauge) {
    TransferClient client(TransferSettingsOf(Settings{}));
    return FetchUrlToFile(url, target, label, gauge, client);
}

} // namespace orvanta
