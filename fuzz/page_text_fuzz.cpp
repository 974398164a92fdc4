// The upload road's text steps on any page text: the action-path scrape, the link harvest and
// the name line, and the status-text rewrite. Each result is checked against the step's rule,
// restated here with plain string searches.
#include "action_path.h"
#include "hashcode_codec.h"
#include "link_harvest.h"
#include "path_parts.h"
#include "status_text.h"
#include "upload_texts.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace orvanta;

constexpr std::string_view kHost = "files.orvanta.example:8642";
constexpr std::string_view kBrandWord = "orvanta";

void Require(bool holds) {
    if (!holds)
        std::abort();
}

// The 25 characters after the first form marker; from the marker's length on when it is absent.
void CheckScrape(std::string_view page) {
    const std::string edit = ScrapeActionPath(page);
    const size_t marker = page.find(FormMarker);
    Require(HasUploadForm(page) == (marker != std::string_view::npos));
    const size_t from =
        marker == std::string_view::npos ? FormMarker.size() - 1 : marker + FormMarker.size();
    const std::string_view path =
        from < page.size() ? page.substr(from, size_t(ActionPathLength)) : std::string_view();
    Require(edit == std::string(path) + std::string(UploadActionSuffix));
    Require(edit.size() <= size_t(ActionPathLength) + UploadActionSuffix.size());
}

// A link comes only from a marker line, names the file as it was sent (or its part after the
// last backslash), and is no longer than the payload's bounds allow.
void CheckHarvest(std::string_view page, std::string_view sentName) {
    const std::optional<HarvestedLink> harvested = DownloadLinkFor(page, sentName, kHost);
    if (!harvested)
        return;
    Require(page.find(std::string(AnswerMarker) + "'") != std::string_view::npos);
    const std::string prefix = "http://" + std::string(kHost) + "/";
    const std::string tail = "/download/" + harvested->name;
    Require(harvested->link.starts_with(prefix) && harvested->link.ends_with(tail));
    Require(harvested->link.size() <= prefix.size() + 64 + tail.size());
    Require(harvested->name.size() <= 3 * 255);
    const QByteArray decoded =
        QByteArray::fromPercentEncoding(QByteArray::fromStdString(harvested->name));
    const std::string_view name(decoded.constData(), size_t(decoded.size()));
    const size_t backslash = sentName.rfind('\\');
    Require(name == sentName ||
            (backslash != std::string_view::npos && name == sentName.substr(backslash + 1)));
    Require(HashcodeDecodeTwice(HashcodeEncodeTwice(harvested->link)) == harvested->link);
}

// The name line holds what follows the queue entry's last "/"; "\" and ":" are ordinary there.
void CheckNameLine(std::string_view path) {
    const std::string_view name = FileNamePart(path);
    Require(path.ends_with(name));
    Require(name.find('/') == std::string_view::npos);
    Require(name.size() == path.size() || path[path.size() - name.size() - 1] == '/');
    Require(HashcodeDecodeTwice(HashcodeEncodeTwice(name)) == name);
}

// Only ever shortens: the brand word is longer than its replacement and the host label goes.
void CheckStatusText(std::string_view text) {
    const std::string shown = RewriteStatusText(std::string(text), kBrandWord, kHost);
    Require(shown.size() <= text.size());
    if (text.find(kBrandWord) == std::string_view::npos &&
        text.find("http://files.") == std::string_view::npos)
        Require(shown == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    CheckScrape(page);
    CheckStatusText(page);
    // The page's last line stands in for the queue entry, so that paths with separators come up,
    // and for the name the post sent.
    const size_t lineEnd = page.rfind('\n');
    const std::string_view lastLine =
        lineEnd == std::string_view::npos ? page : page.substr(lineEnd + 1);
    CheckNameLine(lastLine);
    CheckHarvest(page, FileNamePart(lastLine));
    return 0;
}
