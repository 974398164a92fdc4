#include "pages.h"

#include "file_name.h"
#include "service_texts.h"

namespace orvanta::service {

namespace {

std::string EscapedHtml(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string UploadPageHtml(std::string_view sessionId) {
    return texts::Filled(texts::UploadPage, sessionId);
}

std::string DownloadLinksPayload(const StoredFile& file) {
    return file.id + ":" + file.deleteKey + ":" + PercentEncoded(file.name) + "|" +
           std::to_string(file.size);
}

std::string DownloadPath(std::string_view id, std::string_view name) {
    std::string path = "/";
    path.append(id).append("/download/").append(PercentEncoded(name));
    return path;
}

std::string AnswerPageHtml(const std::vector<StoredFile>& files, std::string_view) {
    std::string markers;
    std::string list;
    for (const StoredFile& file : files) {
        markers += "window.parent.set_download_links('" + DownloadLinksPayload(file) + "');\n";
        list += texts::Filled(texts::AnswerLine, std::to_string(file.size),
                              DownloadPath(file.id, file.name));
    }
    return texts::Filled(texts::AnswerPage, markers, list);
}

std::string RefusalPageHtml(int status, std::string_view message) {
    return texts::Filled(texts::RefusalPage, std::to_string(status), EscapedHtml(message));
}

} // namespace orvanta::service
