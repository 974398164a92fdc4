#pragma once

#include "link_harvest.h"
#include "upload_failure.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

class TWebBrowser;

// The road of one file through the service, as both shells take it: the start page, its upload
// form, the post, the service's answer. The window takes the steps one event at a time (its
// timers and handlers decide when); UploadFile takes them in one call, for a shell that waits.
// A file goes by its local path in 8-bit text; errors name it without its folders.

// Loads the service's start page and pumps events until it is interactive.
void LoadStartPage(TWebBrowser& browser, std::string_view serviceHost);

// Raises unless pageText, the page the browser shows, holds the upload form: the engine's
// reason (naming the address) when the page could not be loaded, else "...has no upload form",
// with the server's status when it was no success.
void RequireUploadForm(const TWebBrowser& browser, std::string_view pageText,
                       std::string_view serviceHost, std::string_view fileName);

// Posts the file at path in the service's upload field to the form's action path (scraped, with
// the upload action), as UploadFilesHttpPost does; returns once the answer is interactive.
void PostFile(TWebBrowser& browser, std::string_view serviceHost, std::string_view actionPath,
              const std::string& path, const std::function<void()>& whileWaiting);

// An answer to a post that carries no link marker: NoDownloadLink for a success, ServiceFailed
// when the file may be sent again, else Refused, which is final.
UploadError RefusalOfAnswer(int status, std::string_view reason, std::string_view fileName);

// The link the answer gives for the file posted from path (see DownloadLinkFor).
std::optional<HarvestedLink> LinkForPostedFile(std::string_view answer, std::string_view path,
                                               std::string_view serviceHost);

// A file the service took: its download link, and the name of the file posted.
struct UploadedFile {
    std::string link;
    std::string name;
};

// The whole road for one file, from loading the start page to reading the answer. Raises each
// step's error, and the refusal texts for an answer without a link for the file.
UploadedFile UploadFile(TWebBrowser& browser, std::string_view serviceHost, const std::string& path,
                        const std::function<void()>& whileWaiting);

} // namespace orvanta
