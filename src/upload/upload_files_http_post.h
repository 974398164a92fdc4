#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvanta {

class TWebBrowser;

// Submits one multipart/form-data form through the browser: blanks it, builds the body, posts
// it and returns once the answer is interactive; the files' bytes are read while they are sent.
// The post carries a Referer and an Origin of the page shown before (the page that held the
// form). Each pass of the wait for the answer calls whileWaiting (the window shows its
// "Uploading..." caption there). Raises the length errors before anything else, a file's open
// error after the blank page, and an error naming the file, the address and the reason when the
// post fails on the network.
void UploadFilesHttpPost(TWebBrowser* browser, const std::string& url,
                         const std::vector<std::string>& Names,
                         const std::vector<std::string>& Values,
                         const std::vector<std::string>& FileNames,
                         const std::vector<std::string>& FileValues,
                         const std::function<void()>& whileWaiting);

// Pumps events until the browser's page is at least interactive; no time-out: every navigation
// of the engine ends, on the network's time-outs at the latest.
void WaitForInteractive(const TWebBrowser& browser);

} // namespace orvanta
