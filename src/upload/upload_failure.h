#pragma once

#include "error.h"

namespace orvanta {

// Why a file was not uploaded; each is raised with its text from upload_texts.h.
enum class UploadFailureKind {
    PageNotLoaded,  // the start page or the post did not load: the engine's reason
    NoUploadForm,   // the start page has no upload form
    Refused,        // the service answered the post with an error: final
    ServiceFailed,  // the service failed (5xx): the file may go again later
    NoDownloadLink, // the answer holds no link for the file
    FileUnreadable, // the file cannot be opened or read
    FormMismatch,   // a form's names and values do not pair up
    NoPageBody,     // the page shown has no body to read
    Broken,         // a resumable upload stayed broken through its retries
};

using UploadError = KindError<UploadFailureKind>;

} // namespace orvanta
