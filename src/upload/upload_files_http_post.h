#pragma once

#include <QString>
#include <string>
#include <vector>

class QWidget;
class TWebBrowser;

// Submits one multipart/form-data form through the browser: blanks it, builds the body, posts
// it and returns once the answer is interactive. While it waits for the answer, window shows
// waitingCaption. Raises the length errors before anything else, a file's open error after the
// blank page, and an error naming the address and the reason when the post fails on the network.
void UploadFilesHttpPost(TWebBrowser* browser, const std::string& url,
                         const std::vector<std::string>& Names,
                         const std::vector<std::string>& Values,
                         const std::vector<std::string>& FileNames,
                         const std::vector<std::string>& FileValues, QWidget& window,
                         const QString& waitingCaption);

// Pumps events until the browser's page is at least interactive; no time-out: every navigation
// of the engine ends, on the network's time-outs at the latest.
void WaitForInteractive(const TWebBrowser& browser);
