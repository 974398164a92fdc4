#include "upload_watch.h"

#include "action_path.h"
#include "tform1.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "twebbrowser.h"
#include "upload_texts.h"
#include "window_texts.h"

using namespace orvanta;

namespace {

// What ends a whole payload: the apostrophe and the bracket after it.
constexpr std::string_view kPayloadEnd = "');";

} // namespace

UploadWatch::UploadWatch(TForm1& form) : form_(form) {
    // Connected after the window's own handlers, so the page is already captured in Memo1.
    connect(&form_, &QWidget::windowTitleChanged, this, &UploadWatch::titleChanged);
    connect(form_.WebBrowser1, &TWebBrowser::OnDocumentComplete, this,
            &UploadWatch::documentComplete);
}

void UploadWatch::begin() {
    posting_.clear();
    records_.clear();
}

void UploadWatch::errorShown() {
    if (form_.filez->Count() > 0)
        ++records_[form_.filez->Item(0)].errors;
}

UploadWatch::Record UploadWatch::record(const QString& path) const {
    const auto found = records_.find(path);
    return found == records_.end() ? Record{} : found->second;
}

void UploadWatch::titleChanged(const QString& title) {
    // The caption turns to "Uploading..." once a post has been sent, for the queue's head.
    if (title != QString::fromUtf8(UploadingCaption) || form_.filez->Count() == 0)
        return;
    posting_ = form_.filez->Item(0);
    ++records_[posting_].posts;
}

void UploadWatch::documentComplete() {
    const TWebBrowser& browser = *form_.WebBrowser1;
    if (posting_.isEmpty() || browser.LastFailure() ||
        !browser.LocationURL().contains(QStringLiteral("/upload.php")))
        return;
    const std::string page = form_.Memo1->Text();
    const size_t marker = page.find(AnswerMarker);
    if (marker == std::string::npos)
        ++records_[posting_].answersWithoutMarker;
    else if (page.find(kPayloadEnd, marker) == std::string::npos)
        ++records_[posting_].cutAnswers;
}
