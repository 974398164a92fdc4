#include "pages.h"

#include "file_name.h"
#include "hashcode_pairs.h"
#include "page_assets.h"
#include "resumable_script.h"
#include "site_texts.h"

#include <cstdio>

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
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string Head(std::string_view title) {
    return std::string(R"(<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)") +
           std::string(title) + "</title>\n<style>" + std::string(assets::kStyle) +
           "</style>\n</head>\n";
}

// The scripts come last, so the page shows and works without them.
std::string PageEnd(std::string_view script) {
    return "</main>\n<script>" + std::string(script) + "</script>\n</body>\n</html>\n";
}

constexpr std::string_view kBar = R"(<header class="bar"><a href="/upload_page.php">)"
                                  R"(Orvanta file host</a></header>
)";

} // namespace

std::string SizeText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = double(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// The form element keeps its attributes in this order: the window finds the action by them.
std::string UploadPageHtml(std::string_view sessionId, std::uint64_t maxUpload,
                           std::string_view hashcodeTable) {
    std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="hashcode-table" content=")" +
                       EscapedHtml(hashcodeTable) + R"(">
)" + Head("Upload files - Orvanta file host") +
                       "<body>\n" + std::string(kBar) + R"(<main>
<div class="card">
<h1>Upload files</h1>
<p class="lead">)" + Filled(texts::UploadLead, SizeText(maxUpload)) +
                       R"(</p>
<form id="ulform" enctype="multipart/form-data" method="post" action="/upload.php?sid=)" +
                       std::string(sessionId) + R"(&amp;action=upload">
<div class="drop" id="drop">
<label for="files">Choose the files to upload</label>
<input id="files" type="file" name="upload[]" multiple>
<p class="hint">or drop them anywhere on this page</p>
</div>
<ul class="queue" id="queue" aria-live="polite"></ul>
<p class="status" id="status" role="status"></p>
<div class="actions">
<button type="submit" id="send">Upload</button>
<button type="button" class="quiet" id="pause" hidden>Pause</button>
</div>
</form>
<div class="note" id="unfinished" hidden>
<p>Unfinished uploads from an earlier visit:</p>
<ul></ul>
</div>
</div>
<p class="note">)" + std::string(texts::UploadNote) +
                       R"(</p>
)" + PageEnd(std::string(assets::kResumableScript) + std::string(assets::kUploadScript));
    return page;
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

// The markers come first, before anything the sender chose: the window reads the payload from the
// first apostrophe of the page. At the top of a browser window, window.parent is the window itself,
// so the function defined first takes the calls.
std::string AnswerPageHtml(const std::vector<StoredFile>& files, std::string_view origin,
                           std::string_view hashcodeTable) {
    std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<script>
function set_download_links() {}
)";
    for (const StoredFile& file : files)
        page += "window.parent.set_download_links('" + DownloadLinksPayload(file) + "');\n";
    page += "</script>\n";
    const std::string heading = files.size() == 1
                                    ? std::string("1 file uploaded")
                                    : std::to_string(files.size()) + " files uploaded";
    page += Head(heading + " - Orvanta file host");
    page += "<body>\n" + std::string(kBar) + "<main>\n<div class=\"card\">\n<h1>" + heading +
            "</h1>\n<p class=\"lead\">" + std::string(texts::AnswerLead) + "</p>\n";
    page += "<table class=\"files\">\n<thead><tr><th scope=\"col\">File</th>"
            "<th scope=\"col\" class=\"size\">Size</th></tr></thead>\n<tbody>\n";
    std::string hashcode;
    for (const StoredFile& file : files) {
        const std::string link = std::string(origin) + DownloadPath(file.id, file.name);
        page += "<tr><td><a href=\"" + EscapedHtml(link) + "\">" + EscapedHtml(file.name) +
                "</a></td><td class=\"size\" title=\"" + std::to_string(file.size) + " bytes\">" +
                SizeText(file.size) + "</td></tr>\n";
        hashcode += HashcodePairText(EncodeHashcodePair(link, file.name, hashcodeTable));
    }
    page += "</tbody>\n</table>\n<h2><label for=\"hashcode\">Hashcode</label></h2>\n<p>" +
            std::string(texts::HashcodeHelp) + "</p>\n";
    page += "<textarea id=\"hashcode\" readonly rows=\"" + std::to_string(2 * files.size() + 2) +
            "\" spellcheck=\"false\">" + EscapedHtml(hashcode) + "</textarea>\n";
    page += R"(<div class="actions">
<button type="button" class="quiet" id="copy" hidden>Copy hashcode</button>
<span id="copied" role="status"></span>
<a href="/upload_page.php">Upload more files</a>
</div>
</div>
)" + PageEnd(assets::kAnswerScript);
    return page;
}

std::string RefusalPageHtml(int status, std::string_view message) {
    const std::string title = "Error " + std::to_string(status);
    return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
)" + Head(title + " - Orvanta file host") +
           "<body>\n" + std::string(kBar) + "<main>\n<div class=\"card error\">\n<h1>" + title +
           "</h1>\n<p>" + EscapedHtml(message) +
           "</p>\n<p><a href=\"/upload_page.php\">Go to the upload page</a></p>\n</div>\n"
           "</main>\n</body>\n</html>\n";
}

} // namespace orvanta::service
