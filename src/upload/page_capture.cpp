/*
 * Takes the markup of the whole page by climbing from the document's body to its topmost ancestor.
 */
#include "page_capture.h"

#include "eight_bit_text.h"
#include "html_document.h"
#include "twebbrowser.h"
#include "upload_failure.h"
#include "upload_texts.h"

namespace orvanta {

std::optional<std::string> CapturedPageText(const TWebBrowser& browser) {
    const HtmlDocument* document = browser.Document();
    if (!document)
        return std::nullopt;
    const HtmlElement* element = document->body();
    if (!element)
        throw UploadError(UploadFailureKind::NoPageBody, std::string(PageWithoutBodyError));
    // The body is only the way in: stopping there would lose the markup outside it, such as the
    // head.
    while (element->parentElement())
        element = element->parentElement();
    return ToEightBit(element->outerHTML());
}

} // namespace orvanta
