#include "upload_files_http_post.h"

#include "eight_bit_text.h"
#include "error.h"
#include "multipart_body.h"
#include "twebbrowser.h"
#include "upload_texts.h"

#include <QCoreApplication>
#include <QWidget>

namespace {

constexpr int kInteractive = 3;

// Event re-entry is the design: timers, clicks and the browser's own events run in here.
void pumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

void WaitForInteractive(const TWebBrowser& browser) {
    while (browser.ReadyState() < kInteractive)
        pumpEvents();
}

void UploadFilesHttpPost(TWebBrowser* browser, const std::string& url,
                         const std::vector<std::string>& Names,
                         const std::vector<std::string>& Values,
                         const std::vector<std::string>& FileNames,
                         const std::vector<std::string>& FileValues, QWidget& window,
                         const QString& waitingCaption) {
    const FormLists lists = PairFormLists(Names, Values, FileNames, FileValues);

    browser->Navigate2(QStringLiteral("about:blank"), PostNavigationFlags);
    WaitForInteractive(*browser);

    {
        // Scoped so that the engine holds the only reference to the body while the post runs.
        const MultipartPost post = BuildMultipartPost(lists);
        browser->Navigate2(FromEightBit(url), PostNavigationFlags, post.postData,
                           FromEightBit(post.headers));
    }
    while (browser->ReadyState() < kInteractive) {
        pumpEvents();
        window.setWindowTitle(waitingCaption);
    }
    if (browser->LastNavigationFailed())
        throw Error(PostFailedError(ToEightBit(browser->LastFailureReason())));
}
