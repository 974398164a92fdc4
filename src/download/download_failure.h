#pragma once

#include "error.h"
#include "transfer_failure.h"

#include <QString>
#include <optional>

namespace orvanta {

// Why a download ended without placing its file.
enum class DownloadFailureKind {
    Skipped,        // a shell's rule turned it down before it started
    NotWebLink,     // its link is not an http or https address
    Busy,           // another download of this file is running
    Refused,        // the answer brings no file: a status, or only part of the file
    Transfer,       // the transfer ended without a whole answer
    WrongLength,    // more or fewer bytes than the answer announced
    RangesDisagree, // the answers to a resumed download do not fit together
    DigestMismatch, // the bytes are not those the answer's digest tells of
    Interrupted,    // stopped by the user; what came is kept for the next run
    File,           // the target or its record cannot be made or written
};

struct DownloadFailure {
    DownloadFailureKind kind = DownloadFailureKind::Transfer;
    // In words that follow "NAME: " (download_texts.h), except for File, whose text is a whole
    // message that names the file ("Cannot create file ...").
    QString reason;
    // How the transfer failed, for Transfer: a shell tells a passing fault (a refused connection,
    // a time-out, a cut) from a lasting one by it.
    std::optional<FailureKind> transfer;
};

// A transfer that ended without a whole answer, in words that speak of a file where the
// transfer's speak of a page.
DownloadFailure FailedTransfer(const TransferFailure& failure);

// A file of the download that cannot be made or written, raised with its text.
using DownloadError = KindError<DownloadFailureKind>;

} // namespace orvanta
