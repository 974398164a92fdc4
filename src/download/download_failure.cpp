#include "download_failure.h"

#include "download_texts.h"

namespace orvanta {

DownloadFailure FailedTransfer(const TransferFailure& failure) {
    DownloadFailure failed{DownloadFailureKind::Transfer, failure.cause, failure.kind};
    if (failure.kind == FailureKind::NotWebAddress)
        failed.reason = QString::fromUtf8(NotWebReason);
    else if (failure.kind == FailureKind::Closed)
        failed.reason = QString::fromUtf8(CutReason);
    return failed;
}

} // namespace orvanta
