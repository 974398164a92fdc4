#include "upload_files_http_post.h"

#include "eight_bit_text.h"
#include "form_submission.h"
#include "multipart_body.h"
#include "path_parts.h"
#include "twebbrowser.h"
#include "upload_failure.h"
#include "upload_texts.h"

#include <QCoreApplication>

namespace orvanta {

namespace {

constexpr int kInteractive = 3;

// Event re-entry is the design: timers, clicks and the browser's own events run in here.
void PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The names of the files sent, as an error names them.
std::string SentNames(const FormLists& lists) {
    std::string names;
    for (const FormField& file : lists.files)
        names += (names.empty() ? "" : ", ") + std::string(FileNamePart(file.value));
    return names;
}

} // namespace

void WaitForInteractive(const TWebBrowser& browser) {
    while (browser.ReadyState() < kInteractive)
        PumpEvents();
}

void UploadFilesHttpPost(TWebBrowser* browser, const std::string& url,
                         const std::vector<std::string>& Names,
                         const std::vector<std::string>& Values,
                         const std::vector<std::string>& FileNames,
                         const std::vector<std::string>& FileValues,
                         const std::function<void()>& whileWaiting) {
    const FormLists lists = PairFormLists(Names, Values, FileNames, FileValues);
    const QString formPage = browser->LocationURL();

    browser->Navigate2(QStringLiteral("about:blank"), PostNavigationFlags);
    WaitForInteractive(*browser);

    MultipartPost post = BuildMultipartPost(lists);
    const QString target = FromEightBit(url);
    browser->Navigate2(target, PostNavigationFlags, std::move(post.body),
                       FromEightBit(post.headers) + SubmissionHeaders(formPage, target));
    while (browser->ReadyState() < kInteractive) {
        PumpEvents();
        whileWaiting();
    }
    if (browser->LastFailure())
        throw UploadError(
            UploadFailureKind::PageNotLoaded,
            PostFailedError(SentNames(lists), ToEightBit(browser->LastFailure()->reason)));
}

} // namespace orvanta
