#include "upload_driver.h"

#include "action_path.h"
#include "eight_bit_text.h"
#include "multipart_body.h"
#include "page_capture.h"
#include "path_parts.h"
#include "service_addresses.h"
#include "twebbrowser.h"
#include "upload_failure.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"

namespace orvanta {

namespace {

bool IsSuccess(int status) {
    return status >= 200 && status <= 299;
}

bool IsServerError(int status) {
    return status >= 500 && status <= 599;
}

} // namespace

void LoadStartPage(TWebBrowser& browser, std::string_view serviceHost) {
    browser.Navigate(FromEightBit(StartPageAddress(serviceHost)));
    WaitForInteractive(browser);
}

void RequireUploadForm(const TWebBrowser& browser, std::string_view pageText,
                       std::string_view serviceHost, std::string_view fileName) {
    // A service that cannot be reached is named as such, not as a page without a form.
    if (browser.LastFailure())
        throw UploadError(UploadFailureKind::PageNotLoaded,
                          PostFailedError(fileName, ToEightBit(browser.LastFailure()->reason)));
    if (!HasUploadForm(pageText))
        throw UploadError(UploadFailureKind::NoUploadForm,
                          NoUploadFormError(StartPageUrl(serviceHost), browser.LastStatus(),
                                            ToEightBit(browser.LastReasonPhrase())));
}

void PostFile(TWebBrowser& browser, std::string_view serviceHost, std::string_view actionPath,
              const std::string& path, const std::function<void()>& whileWaiting) {
    UploadFilesHttpPost(&browser, PostAddress(serviceHost, actionPath), {}, {},
                        {std::string(UploadFieldName)}, {path}, whileWaiting);
}

UploadError RefusalOfAnswer(int status, std::string_view reason, std::string_view fileName) {
    if (IsSuccess(status))
        return {UploadFailureKind::NoDownloadLink, NoDownloadLinkError(fileName)};
    return {IsServerError(status) ? UploadFailureKind::ServiceFailed : UploadFailureKind::Refused,
            PostRefusedError(fileName, status, reason)};
}

std::optional<HarvestedLink> LinkForPostedFile(std::string_view answer, std::string_view path,
                                               std::string_view serviceHost) {
    return DownloadLinkFor(answer, SentFileName(path), serviceHost);
}

UploadedFile UploadFile(TWebBrowser& browser, std::string_view serviceHost, const std::string& path,
                        const std::function<void()>& whileWaiting) {
    const std::string name(FileNamePart(path));
    LoadStartPage(browser, serviceHost);
    const std::string startPage = CapturedPageText(browser).value_or(std::string());
    // Never post blind: a page without the form is no page to post from.
    RequireUploadForm(browser, startPage, serviceHost, name);

    PostFile(browser, serviceHost, ScrapeActionPath(startPage), path, whileWaiting);
    const std::string answer = CapturedPageText(browser).value_or(std::string());
    if (!HasAnswerMarker(answer))
        throw RefusalOfAnswer(browser.LastStatus(), ToEightBit(browser.LastReasonPhrase()), name);
    std::optional<HarvestedLink> harvested = LinkForPostedFile(answer, path, serviceHost);
    if (!harvested)
        throw UploadError(UploadFailureKind::NoDownloadLink, NoDownloadLinkError(name));
    return {std::move(harvested->link), name};
}

} // namespace orvanta
