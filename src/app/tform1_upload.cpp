// The upload road's handlers: the queue driver, the page capture and scrape, the link harvest.
#include "tform1.h"

#include "action_path.h"
#include "dialog_services.h"
#include "eight_bit_text.h"
#include "error.h"
#include "hashcode_codec.h"
#include "link_harvest.h"
#include "page_capture.h"
#include "path_parts.h"
#include "service_addresses.h"
#include "status_text.h"
#include "tlabel.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "ttimer.h"
#include "twebbrowser.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"
#include "window_texts.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <thread>
#include <utility>

using namespace orvanta;

namespace {

// The queue rule removes the entry at this index: the queue is consumed from its head.
int UploadIndex = 0;
// Holds the queue rule back until the first post has returned.
bool FirstUploadPending = true;

// A post is running. Its waits let clicks and timer events in: they must not start another.
bool PostRunning = false;
// The file of the post that returned, until the queue rule has removed its entry (or kept it
// for a retry). The harvest names this file and the queue rule removes its entry whatever the
// queue went through meanwhile; no other post starts before that, since it would send the same
// head again. The pages that complete inside a post, or after one that failed, find none and
// leave the queue.
std::optional<QString> PostedPath;
// The post returned and its answer has not completed yet: the next page to complete is it.
bool AnswerAwaited = false;
// The answer carried the link marker and waits for Timer1's harvest. Only such an answer is
// harvested, once: a marker on any other page (a start page that carries one) adds no lines.
bool HarvestDue = false;

class PostRunningScope {
public:
    PostRunningScope() { PostRunning = true; }
    ~PostRunningScope() { PostRunning = false; }
    PostRunningScope(const PostRunningScope&) = delete;
    PostRunningScope& operator=(const PostRunningScope&) = delete;
};

// The caption reads "Uploading..." only while a post waits: it is set back however the post
// ends, a post that failed on the network included.
class NormalCaptionAtExit {
public:
    explicit NormalCaptionAtExit(QWidget& window) : window_(window) {}
    ~NormalCaptionAtExit() { window_.setWindowTitle(QString::fromUtf8(NormalCaption)); }
    NormalCaptionAtExit(const NormalCaptionAtExit&) = delete;
    NormalCaptionAtExit& operator=(const NormalCaptionAtExit&) = delete;

private:
    QWidget& window_;
};

// The markup of the shown document, from its root element, into the page text buffer. Without
// a document the buffer keeps its text.
void CapturePageText(const TWebBrowser& browser, TMemo& memo) {
    if (const std::optional<std::string> text = CapturedPageText(browser))
        memo.setText(*text);
}

int entryHolding(const TListBox& queue, const QString& path) {
    if (UploadIndex < queue.Count() && queue.Item(UploadIndex) == path)
        return UploadIndex;
    for (int i = 0; i < queue.Count(); ++i)
        if (queue.Item(i) == path)
            return i;
    return -1;
}

std::string NameOf(const QString& path) {
    return std::string(FileNamePart(ToEightBit(path)));
}

bool IsSuccess(int status) {
    return status >= 200 && status <= 299;
}

bool IsServerError(int status) {
    return status >= 500 && status <= 599;
}

} // namespace

void TForm1::FormCreate(QObject*) {
    UploadIndex = 0;
    FirstUploadPending = true;
    PostedPath.reset();
    AnswerAwaited = false;
    HarvestDue = false;
    WebBrowser1->Navigate(FromEightBit(StartPageAddress(settings_.serviceHost)));
}

void TForm1::Button1Click(QObject* Sender) {
    if (PostRunning || PostedPath)
        return;
    bool scraped = true;
    try {
        Button2Click(Sender);
    } catch (const Error&) {
        if (filez->Count() == 0)
            throw;
        scraped = false; // a page that cannot be read (a frame set) is replaced by the form below
    }
    if (filez->Count() == 0)
        return;

    const PostRunningScope posting;
    if (!scraped || !HasUploadForm(Memo1->Text())) {
        // Never post blind: the page shown is an error or a blank page, so load the form again.
        WebBrowser1->Navigate(FromEightBit(StartPageAddress(settings_.serviceHost)));
        WaitForInteractive(*WebBrowser1);
        if (filez->Count() == 0)
            return;
        // A service that cannot be reached is named as such, not as a page without a form.
        if (WebBrowser1->LastNavigationFailed())
            throw Error(PostFailedError(NameOf(filez->Item(0)),
                                        ToEightBit(WebBrowser1->LastFailureReason())));
        Button2Click(Sender);
        if (!HasUploadForm(Memo1->Text()))
            throw Error(NoUploadFormError(StartPageUrl(settings_.serviceHost)));
        if (filez->Count() == 0)
            return;
    }
    const QString path = filez->Item(0);
    const NormalCaptionAtExit caption(*this);
    UploadFilesHttpPost(WebBrowser1, PostAddress(settings_.serviceHost, ToEightBit(Edit1->text())),
                        {}, {}, {std::string(UploadFieldName)}, {ToEightBit(path)},
                        [this] { setWindowTitle(QString::fromUtf8(UploadingCaption)); });
    FirstUploadPending = false;
    PostedPath = path;
    AnswerAwaited = true;
    // A click that posted while the continuation was armed took its turn; the queue rule arms
    // the next one once this file's entry is gone.
    Timer2->setEnabled(false);
}

void TForm1::WebBrowser1DocumentComplete(QObject*, const void*, const QVariant&) {
    try {
        CapturePageText(*WebBrowser1, *Memo1);
    } catch (const Error&) {
        // An answer that cannot be read leaves the queue as it is; the file may be posted again.
        if (std::exchange(AnswerAwaited, false))
            PostedPath.reset();
        throw;
    }
    Timer1->setEnabled(true);

    // The queue rule acts on the answer to a post when it carries no link marker, and else on
    // the first page after the harvest (the start page it loads).
    if (!PostedPath || FirstUploadPending || Timer2->Enabled() || HarvestDue)
        return;
    std::optional<std::string> refusal;
    bool keep = false;
    if (std::exchange(AnswerAwaited, false)) {
        if (HasAnswerMarker(Memo1->Text())) {
            HarvestDue = true;
            return;
        }
        const int status = WebBrowser1->LastStatus();
        const std::string name = NameOf(*PostedPath);
        refusal = IsSuccess(status)
                      ? NoDownloadLinkError(name)
                      : PostRefusedError(name, status, ToEightBit(WebBrowser1->LastReasonPhrase()));
        // A refusal is final; a service that failed may take the file on a later try.
        keep = IsServerError(status);
    }
    const QString posted = *std::exchange(PostedPath, std::nullopt);
    if (filez->Count() > 0) {
        const int entry = keep ? -1 : entryHolding(*filez, posted);
        if (entry >= 0)
            filez->Delete(entry);
        std::this_thread::sleep_for(settings_.queuePause);
        Timer2->setEnabled(true);
    }
    if (refusal)
        throw Error(*refusal);
}

void TForm1::Button2Click(QObject*) {
    CapturePageText(*WebBrowser1, *Memo1);
    Edit1->setText(FromEightBit(ScrapeActionPath(Memo1->Text())));
}

void TForm1::Button3Click(QObject*) {
    const HarvestedLink harvested = HarvestAnswer(Memo1->Text(), settings_.serviceHost);
    std::string name = harvested.name;
    if (PostedPath)
        name = NameOf(*PostedPath);
    else if (filez->Count() > 0)
        name = NameOf(filez->Item(0));
    Memo2->AddLine(HashcodeEncodeTwice(harvested.link, settings_.hashcodeAlphabet));
    Memo2->AddLine(HashcodeEncodeTwice(name, settings_.hashcodeAlphabet));
    Memo1->Clear();
}

void TForm1::Timer1Timer(QObject*) {
    Label5->setCaption(FromEightBit(std::string(DownloadToPrefix)) +
                       QDir::toNativeSeparators(QDir::currentPath()));
    Label4->setCaption(WebBrowser1->LocationURL());
    if (!HarvestDue || !HasAnswerMarker(Memo1->Text()))
        return;
    HarvestDue = false;
    std::optional<std::string> noLink;
    if (HoldsDownloadLink(Memo1->Text()))
        Button3Click(Button3);
    else {
        noLink = NoDownloadLinkError(NameOf(PostedPath.value_or(QString())));
        Memo1->Clear();
    }
    // The start page's completion lets the queue rule remove the entry, link or not.
    WebBrowser1->Navigate(FromEightBit(StartPageAddress(settings_.serviceHost)));
    if (noLink)
        throw Error(*noLink);
}

void TForm1::Timer2Timer(QObject* Sender) {
    // This period ended inside a post, or under a box the user has not closed: the next one tries.
    if (PostRunning || dialogs_.boxOpen())
        return;
    Button1Click(Sender);
    Timer2->setEnabled(false);
}

void TForm1::WebBrowser1StatusTextChange(QObject*, const QString& Text) {
    Label3->setCaption(FromEightBit(
        RewriteStatusText(ToEightBit(Text), settings_.serviceBrandWord, settings_.serviceHost)));
}
