#include "file_upload.h"

#include "action_path.h"
#include "eight_bit_text.h"
#include "error.h"
#include "hashcode_codec.h"
#include "link_harvest.h"
#include "page_capture.h"
#include "path_parts.h"
#include "service_addresses.h"
#include "twebbrowser.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"

using namespace orvanta;

HashcodePair UploadFile(TWebBrowser& browser, const Settings& settings, const QString& path,
                        const std::function<void()>& whileWaiting) {
    const std::string localPath = ToEightBit(path);
    const std::string name(FileNamePart(localPath));

    browser.Navigate(FromEightBit(StartPageAddress(settings.serviceHost)));
    WaitForInteractive(browser);
    if (browser.LastNavigationFailed())
        throw Error(PostFailedError(name, ToEightBit(browser.LastFailureReason())));
    const std::string startPage = CapturedPageText(browser).value_or(std::string());
    // Never post blind: a page without the form is no page to post from.
    if (!HasUploadForm(startPage))
        throw Error(NoUploadFormError(StartPageUrl(settings.serviceHost)));

    UploadFilesHttpPost(&browser, PostAddress(settings.serviceHost, ScrapeActionPath(startPage)),
                        {}, {}, {std::string(UploadFieldName)}, {localPath}, whileWaiting);
    const std::string answer = CapturedPageText(browser).value_or(std::string());
    if (!HasAnswerMarker(answer)) {
        const int status = browser.LastStatus();
        if (status >= 200 && status <= 299)
            throw Error(NoDownloadLinkError(name));
        throw Error(PostRefusedError(name, status, ToEightBit(browser.LastReasonPhrase())));
    }
    if (!HoldsDownloadLink(answer))
        throw Error(NoDownloadLinkError(name));
    const HarvestedLink harvested = HarvestAnswer(answer, settings.serviceHost);
    return {HashcodeEncodeTwice(harvested.link, settings.hashcodeAlphabet),
            HashcodeEncodeTwice(name, settings.hashcodeAlphabet)};
}
