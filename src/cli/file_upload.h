#pragma once

#include "settings.h"

#include <QString>
#include <functional>
#include <string>

namespace orvanta {
class TWebBrowser;
}

// The two hashcode lines of one uploaded file, link line first.
struct HashcodePair {
    std::string linkLine;
    std::string nameLine;
};

// One file through the window's road: the start page loaded, its form's action scraped, the file
// posted through the browser, the link harvested from the service's answer and encoded with the
// name of the file posted. whileWaiting runs on every pass of the wait for the answer. Raises
// the window's errors: the service unreachable, no upload form, the file unreadable, the post
// failed or refused, no download link in the answer.
HashcodePair UploadFile(orvanta::TWebBrowser& browser, const Settings& settings,
                        const QString& path, const std::function<void()>& whileWaiting);
