#pragma once

#include "stand_in_service.h"

#include <string>
#include <vector>

namespace orvanta {

// Services that try to hand out a wrong link, or hide what they answered: one table that each
// upload road (the window, the command line) runs with its own shell. The file posted is
// always kHostilePostedName.
inline const std::string kHostilePostedName = "up.bin";

struct HostileUploadCase {
    const char* what;
    ServedAnswer startPage;
    ServedAnswer answer;
    // The message the road reports, "" when the upload succeeds; HOST stands for the service.
    std::string error;
    // When it succeeds: the id of the link it gives (the name is always the posted file's).
    std::string linkId;
};

inline std::vector<HostileUploadCase> HostileUploadCases() {
    const auto html = [](std::string page) {
        return ServedAnswer{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(page)};
    };
    const ServedAnswer form = html(StandInService::FormPage());
    const std::string forged = "OTHERFILE123:KEY:other-secret.pdf|999";
    const std::string real = "REALFILE1234:k3y:" + kHostilePostedName + "|4";
    const std::string noLink = "The file \"" + kHostilePostedName +
                               "\" was not uploaded. The service's answer holds no download link.";
    return {
        {"a marker naming another file", form, html(StandInService::AnswerPage({forged})), noLink,
         ""},
        {"a forged marker before the real one", form,
         html(StandInService::AnswerPage({forged, real})), "", "REALFILE1234"},
        {"a marker of 5 MiB", form,
         html(StandInService::AnswerPage(
             {"BIGFILE12345:k:" + kHostilePostedName + std::string(5 << 20, 'n') + "|1"})),
         noLink, ""},
        {"a proxy's 502 for the upload page",
         {502, {{"Content-Type", "text/html"}}, "<html><body>Bad Gateway</body></html>"},
         form,
         "The upload page at http://HOST/upload_page.php has no upload form (the server answered "
         "502 Bad Gateway).",
         ""},
    };
}

// The error with the service's host put in.
inline std::string WithHost(std::string text, const std::string& host) {
    if (const size_t at = text.find("HOST"); at != std::string::npos)
        text.replace(at, 4, host);
    return text;
}

} // namespace orvanta
