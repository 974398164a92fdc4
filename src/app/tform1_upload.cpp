// The upload road's handlers: the queue driver, the page capture and scrape, the link harvest.
#include "tform1.h"

#include "action_path.h"
#include "dialog_services.h"
#include "eight_bit_text.h"
#include "error.h"
#include "hashcode_pairs.h"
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
#include "upload_driver.h"
#include "upload_texts.h"
#include "window_texts.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace orvanta {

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

int EntryHolding(const TListBox& queue, const QString& path) {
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
        LoadStartPage(*WebBrowser1, settings_.serviceHost);
        if (filez->Count() == 0)
            return;
        if (!WebBrowser1->LastFailure())
            Button2Click(Sender);
        RequireUploadForm(*WebBrowser1, Memo1->Text(), settings_.serviceHost,
                          NameOf(filez->Item(0)));
        if (filez->Count() == 0)
            return;
    }
    const QString path = filez->Item(0);
    const NormalCaptionAtExit caption(*this);
    PostFile(*WebBrowser1, settings_.serviceHost, ToEightBit(Edit1->text()), ToEightBit(path),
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
    std::optional<UploadError> refusal;
    bool keep = false;
    if (std::exchange(AnswerAwaited, false)) {
        if (HasAnswerMarker(Memo1->Text())) {
            HarvestDue = true;
            return;
        }
        // A refusal is final; a service that failed may take the file on a later try.
        refusal = RefusalOfAnswer(WebBrowser1->LastStatus(),
                                  ToEightBit(WebBrowser1->LastReasonPhrase()), NameOf(*PostedPath));
        keep = refusal->kind() == UploadFailureKind::ServiceFailed;
    }
    const QString posted = *std::exchange(PostedPath, std::nullopt);
    if (filez->Count() > 0) {
        const int entry = keep ? -1 : EntryHolding(*filez, posted);
        if (entry >= 0)
            filez->Delete(entry);
        std::this_thread::sleep_for(settings_.queuePause);
        Timer2->setEnabled(true);
    }
    if (refusal)
        throw *refusal;
}

void TForm1::Button2Click(QObject*) {
    CapturePageText(*WebBrowser1, *Memo1);
    Edit1->setText(FromEightBit(ScrapeActionPath(Memo1->Text())));
}

// The pair names the file posted, else the queue's head; the link is the one the answer gives
// for that file. An answer without one adds no lines, and neither does a harvest with no file.
void TForm1::Button3Click(QObject*) {
    const std::optional<QString> path = PostedPath           ? PostedPath
                                        : filez->Count() > 0 ? std::optional(filez->Item(0))
                                                             : std::nullopt;
    const std::optional<HarvestedLink> harvested =
        path ? LinkForPostedFile(Memo1->Text(), ToEightBit(*path), settings_.serviceHost)
             : std::nullopt;
    Memo1->Clear();
    if (!path)
        return;
    if (!harvested)
        throw UploadError(UploadFailureKind::NoDownloadLink, NoDownloadLinkError(NameOf(*path)));
    const HashcodePair pair =
        EncodeHashcodePair(harvested->link, NameOf(*path), settings_.hashcodeAlphabet);
    Memo2->AddLine(pair.linkLine);
    Memo2->AddLine(pair.nameLine);
}

void TForm1::Timer1Timer(QObject*) {
    Label5->setCaption(FromEightBit(std::string(DownloadToPrefix)) +
                       QDir::toNativeSeparators(QDir::currentPath()));
    Label4->setCaption(WebBrowser1->LocationURL());
    if (!HarvestDue || !HasAnswerMarker(Memo1->Text()))
        return;
    HarvestDue = false;
    std::exception_ptr noLink;
    try {
        Button3Click(Button3);
    } catch (const Error&) {
        noLink = std::current_exception();
    }
    // The start page's completion lets the queue rule remove the entry, link or not.
    WebBrowser1->Navigate(FromEightBit(StartPageAddress(settings_.serviceHost)));
    if (noLink)
        std::rethrow_exception(noLink);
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

} // namespace orvanta
